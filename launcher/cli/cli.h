// The command-line face: recognises the mode words and runs a mode with its usage and exit codes.
#pragma once

#include <string>
#include <vector>

struct CliResult {
    bool handled = false;  // false: no argument, or the first one names no mode
    int code = 0;          // 0 success, 1 failure, 2 usage or a malformed option
};

// Called once by main with the arguments after the program path.
CliResult cli(const std::vector<std::string> &args);

// The modes; each receives the whole argument list (mode word first), already checked for its minimum
// count, and returns the exit code.
int runInspectIsoMode(const std::vector<std::string> &args);
int runInstallMode(const std::vector<std::string> &args);
int runMakePatchMode(const std::vector<std::string> &args);
int runPublishMode(const std::vector<std::string> &args);
int runVerifyMode(const std::vector<std::string> &args);
int runPlayMode(const std::vector<std::string> &args);
int runAddToSteamMode(const std::vector<std::string> &args);
int runRemoveFromSteamMode(const std::vector<std::string> &args);
