// Child processes on Linux: posix_spawn for every child (those that run on their own in a session of
// their own, reaped by a thread of ours), and pidfds for waiting with a time limit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/format.h"
#include "base/paths.h"
#include "platform/linux_internal.h"
#include "platform/platform.h"

extern char **environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Through syscall(): glibc 2.36's <sys/pidfd.h> cannot be included from C++.
int openPidfd(pid_t pid) {
    return int(::syscall(SYS_pidfd_open, pid, 0));
}
int sendSignal(int pidfd, int sig) {
    return int(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

int decodeStatus(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

// A NULL-terminated array of C strings that owns its texts.
class CStrings {
public:
    explicit CStrings(std::vector<std::string> items) : items_(std::move(items)) {
        for (auto &s : items_)
            ptrs_.push_back(s.data());
        ptrs_.push_back(nullptr);
    }
    char *const *data() { return ptrs_.data(); }

private:
    std::vector<std::string> items_;
    std::vector<char *> ptrs_;
};

CStrings makeArgv(const std::string &program, const std::vector<std::string> &args) {
    std::vector<std::string> v{program};
    v.insert(v.end(), args.begin(), args.end());
    return CStrings(std::move(v));
}

// The launcher's environment with the given variables set (an empty value removes one).
CStrings makeEnv(const std::vector<std::pair<std::string, std::string>> &changes) {
    std::vector<std::string> out;
    for (char **e = environ; e && *e; ++e) {
        std::string_view kv = *e;
        std::string_view key = kv.substr(0, kv.find('='));
        bool replaced = false;
        for (auto &[k, v] : changes)
            replaced = replaced || k == key;
        if (!replaced) out.emplace_back(kv);
    }
    for (auto &[k, v] : changes)
        if (!v.empty()) out.push_back(k + "=" + v);
    return CStrings(std::move(out));
}

// Spawns path with standard input and output on the given descriptors (-1: the null device) and standard
// error on the null device; every other descriptor is closed in the child. newSession: the child leads a
// session of its own (no terminal, not in our process group); newGroup: it leads a process group of its
// own in our session.
Result<pid_t> spawn(const std::string &path, CStrings &argv, char *const *envp, const std::string &workDir,
                    int in = -1, int out = -1, bool newSession = false, bool newGroup = false) {
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);  // a SIGPIPE ignored by us must not stay ignored there
    posix_spawnattr_setpgroup(&attr, 0);         // with POSIX_SPAWN_SETPGROUP: a group named after the child
    posix_spawnattr_setflags(
        &attr, short(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | (newSession ? POSIX_SPAWN_SETSID : 0) |
                     (newGroup && !newSession ? POSIX_SPAWN_SETPGROUP : 0)));
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, workDir.c_str());
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&fa, in, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&fa, out, 1);
    else
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return failSys("start", path, rc);
    return pid;
}

// The program's path for starting it: relative paths are made absolute against the current folder, so
// that they do not change meaning in the child's working folder.
Result<std::string> programPath(const std::string &program) {
    if (program.empty()) return failSys("start", program, ENOENT);
    return absolutePath(program);
}

// A missing working folder is named as such, not as a missing program.
Status checkWorkDir(const std::string &workDir) {
    if (workDir.empty()) return ok();
    struct stat st;
    if (::stat(workDir.c_str(), &st) != 0) return failSys("chdir", workDir);
    if (!S_ISDIR(st.st_mode)) return failSys("chdir", workDir, ENOTDIR);
    return ok();
}

std::string secondsText(std::chrono::milliseconds d) {
    return shortestDecimal(double(d.count()) / 1000.0);
}

}  // namespace

struct Process::Handles {
    int pidfd;  // -1 when the kernel gives none
};

// A group is reached through the leader's id: no handle of its own.
Process::Process(int id, intptr_t handle, bool group, intptr_t)
    : pid_(id), group_(group), handles_(std::make_unique<Handles>(Handles{int(handle)})) {}

Process::~Process() {
    if (!reaped_) {
        int st;
        ::waitpid(pid_, &st, WNOHANG);  // collects a process that has already ended
    }
    if (handles_->pidfd >= 0) ::close(handles_->pidfd);
}

int Process::wait() {
    return *waitImpl(-1);
}

std::optional<int> Process::waitFor(std::chrono::milliseconds timeout) {
    return waitImpl(int(std::max<int64_t>(0, std::min<int64_t>(timeout.count(), INT32_MAX))));
}

std::optional<int> Process::waitImpl(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    auto remaining = [&]() -> int {
        if (timeoutMs < 0) return -1;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return int(std::max<int64_t>(left, 0));
    };
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (reaped_) return status_;
        }
        // Wait for the end without collecting the process: until it is collected under the lock, its id
        // cannot be reused, so kill() stays safe.
        bool ended = false;
        if (handles_->pidfd >= 0) {
            pollfd p{handles_->pidfd, POLLIN, 0};
            int r = ::poll(&p, 1, remaining());
            if (r < 0 && errno == EINTR) continue;
            if (r == 0) return std::nullopt;
            ended = r > 0;
        }
        if (!ended) {
            siginfo_t info{};
            int flags = WEXITED | WNOWAIT | (timeoutMs < 0 ? 0 : WNOHANG);
            int r = ::waitid(P_PID, id_t(pid_), &info, flags);
            if (r < 0 && errno == EINTR) continue;
            if (r == 0 && info.si_pid == 0) {  // still running
                int left = remaining();
                if (left == 0) return std::nullopt;
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 10)));
                continue;
            }
        }
        std::lock_guard lock(mu_);
        if (reaped_) return status_;
        int st = 0;
        pid_t r;
        do
            r = ::waitpid(pid_, &st, WNOHANG);
        while (r < 0 && errno == EINTR);
        if (r == pid_) {
            reaped_ = true;
            status_ = decodeStatus(st);
            return status_;
        }
        if (r < 0) {  // not our child any more: never signal that id again
            reaped_ = true;
            status_ = -1;
            return status_;
        }
        if (remaining() == 0) return std::nullopt;
    }
}

bool Process::kill() {
    std::lock_guard lock(mu_);
    if (reaped_) return false;
    if (handles_->pidfd >= 0) return sendSignal(handles_->pidfd, SIGKILL) == 0;
    return ::kill(pid_, SIGKILL) == 0;
}

bool Process::killGroup() {
    if (!group_) return kill();
    std::lock_guard lock(mu_);
    if (reaped_) return false;
    // The leader is not collected yet, so the group's id is still its own.
    return ::kill(-pid_, SIGKILL) == 0;
}

Result<std::shared_ptr<Process>> startProcess(const std::string &program,
                                              const std::vector<std::string> &args,
                                              const std::string &workDir, const StartOptions &options) {
    auto path = programPath(program);
    if (!path) return std::unexpected(path.error());
    if (auto s = checkWorkDir(workDir); !s) return std::unexpected(s.error());
    CStrings argv = makeArgv(*path, args);
    CStrings envp = makeEnv(options.env);
    auto pid = spawn(*path, argv, envp.data(), workDir, -1, -1, false, options.ownGroup);
    if (!pid) return std::unexpected(pid.error());
    return std::make_shared<Process>(*pid, openPidfd(*pid), options.ownGroup);
}

Status startDetached(const std::string &program, const std::vector<std::string> &args,
                     const std::string &workDir) {
    std::string path;
    if (program.find('/') == std::string::npos) {
        path = findInPath(program);
        if (path.empty()) return failSys("start", program, ENOENT);
    } else {
        auto abs = programPath(program);
        if (!abs) return std::unexpected(abs.error());
        path = *abs;
    }
    if (auto s = checkWorkDir(workDir); !s) return s;
    // posix_spawn, not fork: a forked copy of a threaded process may only make async-signal-safe calls,
    // and exec failures come back as its result.
    CStrings argv = makeArgv(path, args);
    auto pid = spawn(path, argv, environ, workDir, -1, -1, true);
    if (!pid) return std::unexpected(pid.error());
    // Nobody waits for the program, but it must not stay a zombie of ours when it ends first: a thread of
    // its own collects it (and ends with the process if the program outlives us).
    try {
        std::thread([p = *pid] {
            int st;
            while (::waitpid(p, &st, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error &) {
        // No thread to spare: the program still runs; it stays a zombie until the launcher ends.
    }
    return ok();
}

Result<Captured> runCaptured(const std::string &program, const std::vector<std::string> &args,
                             const CaptureOptions &options) {
    std::string path = findInPath(program);
    if (path.empty()) return failSys("start", program, ENOENT);
    CStrings argv = makeArgv(path, args);
    CStrings envp = makeEnv(options.env);

    // Standard input is a socket, so that a child that stops reading gives EPIPE on send (MSG_NOSIGNAL)
    // instead of a SIGPIPE that would end the launcher.
    int inFds[2], outFds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inFds) != 0) return failSys("start", path);
    if (::pipe2(outFds, O_CLOEXEC) != 0) {
        Error e = sysError("start", path);
        ::close(inFds[0]);
        ::close(inFds[1]);
        return std::unexpected(e);
    }
    auto pid = spawn(path, argv, envp.data(), {}, inFds[1], outFds[1]);
    ::close(inFds[1]);
    ::close(outFds[1]);
    if (!pid) {
        ::close(inFds[0]);
        ::close(outFds[0]);
        return std::unexpected(pid.error());
    }
    Process proc(*pid, openPidfd(*pid));
    int inFd = inFds[0], outFd = outFds[0];
    ::fcntl(outFd, F_SETFL, O_NONBLOCK);
    std::string_view input = options.input;
    if (input.empty()) {
        ::close(inFd);
        inFd = -1;
    }

    Captured res;
    char buf[16384];
    auto drain = [&]() -> bool {  // false at the end of the output
        for (;;) {
            ssize_t n = ::read(outFd, buf, sizeof buf);
            if (n > 0) {
                size_t keep =
                    std::min(size_t(n), options.maxOutput - std::min(options.maxOutput, res.out.size()));
                res.out.append(buf, keep);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    };
    const bool limited = options.timeout.count() > 0;
    const auto deadline = Clock::now() + options.timeout;
    bool timedOut = false;
    while (outFd >= 0) {
        int wait = 200;  // also how often we look whether the child has ended
        if (limited) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                timedOut = true;
                break;
            }
            wait = int(std::min<int64_t>(left, wait));
        }
        pollfd fds[2] = {{outFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
        int r = ::poll(fds, inFd >= 0 ? 2 : 1, wait);
        if (r < 0 && errno != EINTR) break;
        if (r > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !drain()) {
            ::close(outFd);
            outFd = -1;
        }
        if (r > 0 && inFd >= 0 && fds[1].revents) {
            ssize_t n = ::send(inFd, input.data(), input.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) input.remove_prefix(size_t(n));
            if ((n < 0 && errno != EINTR && errno != EAGAIN) || input.empty()) {
                ::close(inFd);
                inFd = -1;
            }
        }
        // Once the child has ended, a grandchild that kept the output open must not hold us up.
        if (outFd >= 0 && proc.waitFor(std::chrono::milliseconds(0))) {
            drain();
            ::close(outFd);
            outFd = -1;
        }
    }
    if (inFd >= 0) ::close(inFd);
    if (outFd >= 0) ::close(outFd);
    auto tooLate = [&]() -> Result<Captured> {
        proc.kill();
        proc.wait();
        return fail("{} did not finish within {} seconds", program, secondsText(options.timeout));
    };
    if (timedOut) return tooLate();
    if (limited) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        auto st = proc.waitFor(std::max(left, std::chrono::milliseconds(0)));
        if (!st) return tooLate();
        res.status = *st;
    } else {
        res.status = proc.wait();
    }
    return res;
}

// ---- Shell services ----

std::optional<AppBrowser> findAppBrowser() {
    static constexpr std::string_view kBrowsers[][2] = {
        {"Microsoft Edge", "microsoft-edge"}, {"Google Chrome", "google-chrome"}, {"Chromium", "chromium"}};
    for (auto [name, program] : kBrowsers)
        if (std::string path = findInPath(std::string(program)); !path.empty())
            return AppBrowser{std::string(name), path};
    return std::nullopt;
}

void openInExplorer(const std::string &path) {
    auto abs = absolutePath(path);  // never starts with "-", so xdg-open cannot take it for an option
    if (!abs) return;
    struct stat st;
    if (::stat(abs->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    (void)startDetached("xdg-open", {*abs});
}

void openURL(const std::string &address) {
    const std::string lower = toLowerAscii(std::string_view(address).substr(0, 8));
    if (!lower.starts_with("https://") && !lower.starts_with("http://")) return;
    for (unsigned char c : address)
        if (c < 0x20 || c == 0x7F) return;
    (void)startDetached("xdg-open", {address});
}

namespace {

// The value of the variable name in a process's environment as /proc/PID/environ gives it ("A=1\0B=2\0");
// nothing when it is not set.
std::optional<std::string_view> environValue(std::string_view environ, std::string_view name) {
    while (!environ.empty()) {
        size_t end = environ.find('\0');
        std::string_view var = environ.substr(0, end);
        environ = end == std::string_view::npos ? std::string_view() : environ.substr(end + 1);
        if (var.size() > name.size() && var.starts_with(name) && var[name.size()] == '=')
            return var.substr(name.size() + 1);
    }
    return std::nullopt;
}

}  // namespace

int killProcessesWithEnv(const std::string &name, const std::vector<std::string> &values) {
    std::vector<std::string> wanted;
    for (const std::string &v : values)
        wanted.push_back(cleanPath(v));
    auto pids = listFolder("/proc");
    if (!pids) return 0;
    const int self = int(::getpid());
    int killed = 0;
    for (const std::string &entry : *pids) {
        if (entry.empty() || entry.find_first_not_of("0123456789") != std::string::npos) continue;
        int pid = std::atoi(entry.c_str());
        if (pid <= 1 || pid == self) continue;
        // The descriptor pins the process: read after it is open, the environment is this process's
        // or, when it has gone meanwhile, the signal reaches nobody.
        int fd = openPidfd(pid);
        if (fd < 0) continue;
        // Only the user's own processes, also when the launcher runs with the rights to read others'.
        struct stat owner;
        if (::stat(("/proc/" + entry).c_str(), &owner) != 0 || owner.st_uid != ::getuid()) {
            ::close(fd);
            continue;
        }
        auto env = readFile("/proc/" + entry + "/environ", 1 << 20);
        auto value = env ? environValue(*env, name) : std::nullopt;
        bool match = value && std::find(wanted.begin(), wanted.end(), cleanPath(*value)) != wanted.end();
        if (match && sendSignal(fd, SIGKILL) == 0) ++killed;
        ::close(fd);
    }
    return killed;
}

bool programRunning(const std::string &name, const std::string &home) {
    auto pids = listFolder("/proc");
    if (!pids) return false;
    const int self = int(::getpid());
    const std::string wantedHome = cleanPath(home);
    for (const std::string &entry : *pids) {
        if (entry.empty() || entry.find_first_not_of("0123456789") != std::string::npos) continue;
        if (std::atoi(entry.c_str()) == self) continue;
        struct stat owner;
        if (::stat(("/proc/" + entry).c_str(), &owner) != 0 || owner.st_uid != ::getuid()) continue;
        // The kernel's command name: the program file's name, cut to 15 bytes, with a line feed.
        auto comm = readFile("/proc/" + entry + "/comm", 64);
        if (!comm || *comm != name.substr(0, 15) + "\n") continue;
        // A program whose environment cannot be read, or names no home, counts as this home's.
        auto env = readFile("/proc/" + entry + "/environ", 1 << 20);
        if (!env) return true;
        auto envHome = environValue(*env, "HOME");
        if (!envHome || cleanPath(*envHome) == wantedHome) return true;
    }
    return false;
}

void openLocalPage(const std::string &path) {
    struct stat st;
    if (!isAbsolutePath(path) || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    std::string address = fileAddress(path);
    (void)startDetached("xdg-open", {address});
}

}  // namespace platform
