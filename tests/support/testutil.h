// Helpers shared by the tests: temporary folders, small files, running the built executable.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with everything in it when destroyed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // path() joined with rel.
    std::string operator/(const std::string &rel) const;

private:
    std::string path_;
};

// Writes data to path, creating parent folders; aborts the test run on failure.
void writeText(const std::string &path, const std::string &data);
// The whole file, or "<missing>" when it cannot be read.
std::string readText(const std::string &path);

struct RunResult {
    int code = -1;    // exit status, or 128 + signal
    std::string out;  // standard output
    std::string err;  // standard error
};

// A program started with its standard output and error on pipes and its standard input empty.
struct Spawned {
    pid_t pid = -1;
    int out = -1, err = -1;  // the read ends, owned by the caller
    int error = 0;           // posix_spawn's error; pid and the pipes are unset then
};
// Starts program (found through PATH when it names no folder) with args, no shell; env adds variables to
// this process's environment (an empty value unsets one).
Spawned spawnPiped(const std::string &program, const std::vector<std::string> &args,
                   const std::map<std::string, std::string> &env);

// Runs program with args (no shell), extra environment variables set (an empty value unsets one),
// standard input empty; waits for it.
RunResult runProgram(const std::string &program, const std::vector<std::string> &args,
                     const std::map<std::string, std::string> &env = {});

// The read, write and execute rights of owner, group and others of path (0777 form), 0 when missing.
unsigned modeBits(const std::string &path);

// The path of the built mrf-launcher.
std::string launcherExe();
// Runs the built mrf-launcher.
RunResult runLauncher(const std::vector<std::string> &args,
                      const std::map<std::string, std::string> &env = {});

// The path of a stand-in program built with the tests (tests/support/programs/NAME.cpp).
std::string testProgram(const std::string &name);
