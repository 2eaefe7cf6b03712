// Helpers shared by the tests: temporary folders, small files, running the built executable.
#pragma once

#include <sys/types.h>

#include <cstdint>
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

// Cuts the file at path to size bytes or extends it with a hole (kept sparse); aborts the test run on
// failure. Also while another handle has the file open (an image being read).
void resizeFile(const std::string &path, uint64_t size);
// A symbolic link at link to target (a file or a folder); false when the system made none (Wine 8
// reports success and creates nothing).
bool makeSymlink(const std::string &target, const std::string &link);
// A named pipe at path; false on a system whose file systems hold none (Windows).
bool makeFifo(const std::string &path);
// Whether the tests run under Wine (a Windows build on Linux), whose paths become Linux paths.
bool underWine();

// Failures whose text in a message is the operating system's own, for systemMessage
// (support/system_message.h).
enum class SystemFault {
    NotFound,    // no such file or folder
    IsAFolder,   // a folder where a file is wanted
    NotAFolder,  // a file where a folder is wanted
};
// The running system's text for fault as the platform layer reports it: the C library's on Linux
// ("No such file or directory"); empty on Windows, whose texts come from its message table in the
// user's language and are worded differently by each release and by Wine.
std::string systemFaultText(SystemFault fault);

// The path of the built mrf-launcher.
std::string launcherExe();
// Runs the built mrf-launcher.
RunResult runLauncher(const std::vector<std::string> &args,
                      const std::map<std::string, std::string> &env = {});

// The path of a stand-in program built with the tests (tests/support/programs/NAME.cpp).
std::string testProgram(const std::string &name);
