// Test helpers for starting the game: the stand-in game copied in as "mrf.exe", environment variables set
// for the length of a test, and waiting for a file that another process writes.
#pragma once

#include <chrono>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>

// Copies the stand-in game (tests/support/programs/fake_mrf.cpp) to installDir/mrf.exe, executable.
void installFakeGame(const std::string &installDir);

// Sets environment variables (an empty value unsets one) and restores the old values when destroyed.
// Create it before the test starts any thread.
class TestEnv {
public:
    explicit TestEnv(std::initializer_list<std::pair<std::string, std::string>> vars);
    ~TestEnv();
    TestEnv(const TestEnv &) = delete;
    TestEnv &operator=(const TestEnv &) = delete;

private:
    std::map<std::string, std::optional<std::string>> old_;
};

// Waits until the file exists and holds text ending in a line break; gives its content, or "<missing>"
// after the timeout.
std::string waitForLines(const std::string &path,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Whether a process with this id exists (a zombie counts).
bool processExists(int pid);
