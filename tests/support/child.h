// A program started in the background for tests that talk to it while it runs (the launcher's windows,
// a virtual display). Its standard output is read line by line; standard error is collected.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

class Child {
public:
    // Starts program with args; env adds variables (an empty value unsets one). Aborts the test run
    // when the program cannot be started.
    Child(const std::string &program, const std::vector<std::string> &args,
          const std::map<std::string, std::string> &env = {});
    // Kills the program if it still runs and reaps it.
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // The next line of standard output (without its line feed), or nothing after timeoutMs or at its end.
    std::optional<std::string> readLine(int timeoutMs);
    // The exit code (128 + signal when killed by one), or nothing if it still runs after timeoutMs.
    std::optional<int> wait(int timeoutMs);
    void signal(int sig);
    // Everything written to standard error so far (after wait(), all of it).
    std::string errText();
    pid_t pid() const { return pid_; }

private:
    void pump(int timeoutMs);
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string outBuf_, errBuf_;
    std::optional<int> code_;
};

// The display number of a fresh virtual X display (Xvfb), or nothing when Xvfb cannot run here.
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    bool ok() const { return !name_.empty(); }
    const std::string &name() const { return name_; }  // ":N"
    const std::string &why() const { return why_; }    // when !ok()

private:
    std::optional<Child> xvfb_;
    std::string name_, why_;
};

// In a test body: without a virtual display the test is skipped, except when the environment variable CI
// is set, where it fails (a CI machine must run the window tests).
#define MRF_NEED_DISPLAY(display)                                                                  \
    do {                                                                                           \
        if (!(display).ok()) {                                                                     \
            if (std::getenv("CI")) FAIL() << "CI is set and Xvfb cannot run: " << (display).why(); \
            GTEST_SKIP() << "Xvfb cannot run here: " << (display).why();                           \
        }                                                                                          \
    } while (0)

// The path of the built mrf-launcher.
std::string launcherExePath();
