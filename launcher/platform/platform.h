// The operating-system layer: everything that differs between Linux and Windows lives behind this header
// (platform_linux.cpp now, a Windows implementation later). Nothing above it uses #ifdef for the platform.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace platform {

// Connects standard output and error to the parent's console. On Linux they already reach the terminal.
void attachConsole();

// Bytes free to the calling user on the volume that holds the existing folder or file `path`.
Result<uint64_t> volumeFreeBytes(const std::string &path);

// The user's configuration folder ($XDG_CONFIG_HOME, else ~/.config); empty when it cannot be found.
std::string userConfigDir();
// The user's home folder; empty when it cannot be found.
std::string homeDir();
// The system's temporary folder ($TMPDIR, else /tmp).
std::string tempDir();

// Creates a new folder, private to the user, inside the system's temporary folder; its name begins with
// prefix.
Result<std::string> makeTempDir(const std::string &prefix);

// The folder under which the default install folder "Games/MRF PC Port" lies, for a reference path (the
// disc image of the last install). Linux: the top of the reference's file system when that is not the
// file system of the user's home folder and can be written, else the home folder ("/" when it cannot be
// found). Windows: the reference's drive or network share, else "C:".
std::string installVolume(const std::string &reference);

// The launcher's current folder, and a path made absolute against it (absolute paths are only cleaned).
Result<std::string> currentDir();
Result<std::string> absolutePath(const std::string &path);
// The full path of the running executable (/proc/self/exe).
Result<std::string> selfExePath();
// The full path of a program found through PATH (a name holding "/" is taken as it is), or empty.
std::string findInPath(const std::string &name);
// The folder that holds the system's copy of the Microsoft C++ runtime, or nothing on a system where
// programs do not need that runtime (Linux).
std::optional<std::string> vcRuntimeSystemDir();

// A script that the user opens to start `program` with `arg` (Linux: "STEM.sh", a POSIX shell script;
// Windows: "STEM.bat"): its file name, its text with `comment` as a comment line, and whether it must be
// marked executable. The program path is quoted so that no character of it is interpreted.
struct StarterScript {
    std::string fileName;
    std::string text;
    bool executable = false;
};
StarterScript starterScript(const std::string &stem, const std::string &comment, const std::string &program,
                            const std::string &arg);

// ---- Processes ----

// A child process started by the launcher. wait, waitFor and kill may be called from different threads:
// the process is reaped exactly once, and kill never signals after that, so it can never hit another
// process that reuses the id.
class Process {
public:
    Process(int pid, int pidfd);
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    int id() const { return pid_; }
    // Waits for the end and gives the exit status: the exit code, 128 + N when signal N ended the
    // process, -1 when waiting failed.
    int wait();
    // Waits at most timeout; nothing while the process still runs.
    std::optional<int> waitFor(std::chrono::milliseconds timeout);
    // Ends the process at once (SIGKILL). Returns whether it was signalled; false once it has been
    // waited for.
    bool kill();

private:
    std::optional<int> waitImpl(int timeoutMs);  // < 0: no limit

    const int pid_;
    int pidfd_;  // -1 when the kernel gives none; waiting then polls
    std::mutex mu_;
    bool reaped_ = false;
    int status_ = -1;
};

// Starts program (a path; a relative one is taken against the current folder) with args, no shell, the
// launcher's environment, workDir as its working folder (empty: the launcher's own), standard input,
// output and error on the null device, and no other inherited descriptors. The error reads
// "start PROGRAM: system text".
Result<std::shared_ptr<Process>> startProcess(const std::string &program,
                                              const std::vector<std::string> &args,
                                              const std::string &workDir = {});

// Like startProcess, but the program runs on its own, in a session of its own: nobody waits for it and it
// outlives the launcher. Fails only when it cannot be started.
Status startDetached(const std::string &program, const std::vector<std::string> &args,
                     const std::string &workDir = {});

struct CaptureOptions {
    std::string input;                                            // written to standard input, then closed
    std::vector<std::pair<std::string, std::string>> env;         // set (or, with an empty value, unset)
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};  // killed after this; 0: no limit
    size_t maxOutput = 1 << 20;  // bytes of output kept; the rest is read and dropped
};
struct Captured {
    int status = -1;  // as Process::wait
    std::string out;  // standard output
};
// Runs a program found through PATH with args (no shell), feeds it options.input, collects its standard
// output (standard error goes to the null device) and waits for it. Fails when it cannot be started or
// does not finish within the time limit (it is then killed).
Result<Captured> runCaptured(const std::string &program, const std::vector<std::string> &args,
                             const CaptureOptions &options = {});

// ---- Shell services ----

// Shows a folder in the file manager (xdg-open), without waiting. Only existing folders are opened;
// nothing is reported.
void openInExplorer(const std::string &path);
// Opens an http or https address with the user's default handler (xdg-open), without waiting. Other
// schemes are ignored; nothing is reported.
void openURL(const std::string &address);

}  // namespace platform

// ---- Folder lock ----

namespace platform {

// An advisory lock on a folder, held by the kernel on an open lock file inside it: released when the
// FolderLock is destroyed or the process ends however it ends, so a killed launcher never leaves it
// taken. Two locks on one folder exclude each other also within one process. The lock file exists only
// while the lock is held (a killed holder leaves an untaken file behind, which the next holder uses).
class FolderLock {
public:
    FolderLock() = default;
    FolderLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    // Removes the lock file, then lets go of the lock.
    ~FolderLock();
    FolderLock(FolderLock &&other) noexcept;
    FolderLock &operator=(FolderLock &&other) noexcept;

    bool held() const { return fd_ >= 0; }

private:
    void release();
    int fd_ = -1;
    std::string path_;
};

// Takes the lock on the lock file `lockName` inside the existing folder dir (creating the file), without
// waiting. Gives a FolderLock that is not held() when someone else holds it; fails with the system's
// reason when the lock file cannot be opened.
Result<FolderLock> lockFolder(const std::string &dir, const std::string &lockName);

}  // namespace platform
