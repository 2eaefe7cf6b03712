#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <utility>

#include "base/paths.h"
#include "platform/linux_internal.h"
#include "platform/platform.h"

namespace platform {

void attachConsole() {}

Result<uint64_t> volumeFreeBytes(const std::string &path) {
    struct statvfs st;
    if (::statvfs(path.c_str(), &st) != 0) return failSys("statvfs", path);
    return uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
}

Status probeWritable(const std::string &dir) {
    int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);  // a nameless file: it goes with its descriptor
        return {};
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return failSys("write", dir);
    // A file system without nameless files: a named one, removed at once.
    std::string probe = joinPath(dir, ".mrf-write-probe-XXXXXX");
    fd = ::mkstemp(probe.data());
    if (fd < 0) return failSys("write", dir);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

std::string homeDir() {
    if (const char *h = std::getenv("HOME"); h && *h) return h;
    if (struct passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

std::string systemDescription() {
    // The distribution names itself in os-release's PRETTY_NAME (quoted or not).
    std::string name = "Linux";
    for (const char *file : {"/etc/os-release", "/usr/lib/os-release"}) {
        auto text = readFile(file, 64 << 10);
        if (!text) continue;
        size_t at = text->starts_with("PRETTY_NAME=") ? 0 : text->find("\nPRETTY_NAME=");
        if (at == std::string::npos) continue;
        at = text->find('=', at) + 1;
        std::string value = text->substr(at, text->find('\n', at) - at);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (!value.empty()) name = value;
        break;
    }
    struct utsname u {};
    if (::uname(&u) != 0) return name;
    return name + "; " + u.sysname + " " + u.release + "; " + u.machine;
}

std::string userConfigDir() {
    if (const char *x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return x;
    std::string home = homeDir();
    return home.empty() ? std::string() : home + "/.config";
}

std::string userLocalDataDir() {
    if (const char *x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return x;
    std::string home = homeDir();
    return home.empty() ? std::string() : home + "/.local/share";
}

Status randomBytes(std::span<unsigned char> out) {
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failSys("read random bytes", "");
        }
        done += size_t(n);
    }
    return ok();
}

namespace {

TerminateHandler gTerminateHandler = nullptr;
struct sigaction gOldInt {
}, gOldTerm{};

extern "C" void onTerminateSignal(int) {
    if (TerminateHandler h = gTerminateHandler) h();
}

}  // namespace

void onTerminateRequest(TerminateHandler handler) {
    if (handler) {
        gTerminateHandler = handler;
        struct sigaction sa {};
        sa.sa_handler = onTerminateSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &gOldInt);
        sigaction(SIGTERM, &sa, &gOldTerm);
    } else {
        sigaction(SIGINT, &gOldInt, nullptr);
        sigaction(SIGTERM, &gOldTerm, nullptr);
        gTerminateHandler = nullptr;
    }
}

std::vector<std::string> userFolders() {
    std::string home = homeDir();
    if (home.empty()) return {};
    static constexpr std::string_view kNames[][2] = {{"DESKTOP", "Desktop"},    {"DOCUMENTS", "Documents"},
                                                     {"DOWNLOAD", "Downloads"}, {"MUSIC", "Music"},
                                                     {"PICTURES", "Pictures"},  {"VIDEOS", "Videos"}};
    std::vector<std::string> out;
    for (const auto &name : kNames)
        out.push_back(joinPath(home, name[1]));
    // Lines such as XDG_DOCUMENTS_DIR="$HOME/Documents": a path relative to the home folder or absolute.
    std::string config = userConfigDir();
    auto text = config.empty() ? Result<std::string>(std::unexpected(Error{}))
                               : readFile(joinPath(config, "user-dirs.dirs"), 1 << 16);
    if (!text) return out;
    std::string_view rest = *text;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        for (const auto &name : kNames) {
            std::string key = "XDG_" + std::string(name[0]) + "_DIR=\"";
            if (!line.starts_with(key) || !line.ends_with("\"") || line.size() < key.size() + 1) continue;
            std::string value(line.substr(key.size(), line.size() - key.size() - 1));
            if (value.starts_with("$HOME"))
                value = home + value.substr(5);
            else if (!value.starts_with("/"))
                continue;
            out.push_back(cleanPath(value));
        }
    }
    return out;
}

std::string tempDir() {
    if (const char *t = std::getenv("TMPDIR"); t && *t) return t;
    return "/tmp";
}

Result<std::string> makeTempDir(const std::string &prefix) {
    std::string tmpl = tempDir() + "/" + prefix + "XXXXXX";
    if (!::mkdtemp(tmpl.data())) return failSys("create temporary folder in", tempDir());
    return tmpl;
}

std::string runtimeDir() {
    struct stat st;
    if (const char *r = std::getenv("XDG_RUNTIME_DIR");
        r && *r == '/' && ::stat(r, &st) == 0 && S_ISDIR(st.st_mode))
        return r;
    return tempDir();
}

Result<std::string> makePrivateDir(const std::string &parent, const std::string &prefix) {
    // mkdtemp makes the folder 0700 whatever the umask.
    std::string tmpl = parent + "/" + prefix + "XXXXXX";
    if (!::mkdtemp(tmpl.data())) return failSys("create private folder in", parent);
    return tmpl;
}

std::string installVolume(const std::string &reference) {
    std::string home = homeDir();
    std::string fallback = home.empty() ? std::string("/") : home;
    // An image on another file system (a second disk, a mounted drive) installs at the top of that file
    // system when it can be written; one on the home's file system, or one that cannot be examined, in home.
    struct stat ref, st;
    if (reference.empty() || !isAbsolutePath(reference) || ::stat(reference.c_str(), &ref) != 0)
        return fallback;
    if (!home.empty() && ::stat(home.c_str(), &st) == 0 && st.st_dev == ref.st_dev) return fallback;
    std::string top = cleanPath(reference);
    for (std::string up = parentDir(top); up != top; up = parentDir(top)) {
        if (::stat(up.c_str(), &st) != 0 || st.st_dev != ref.st_dev) break;
        top = up;
    }
    struct statvfs vfs;
    if (::statvfs(top.c_str(), &vfs) != 0 || (vfs.f_flag & ST_RDONLY) || ::access(top.c_str(), W_OK) != 0)
        return fallback;
    return top;
}

Result<std::string> currentDir() {
    std::string buf(PATH_MAX, '\0');
    if (!::getcwd(buf.data(), buf.size())) return failSys("getcwd", "");
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    return buf;
}

Result<std::string> absolutePath(const std::string &path) {
    if (isAbsolutePath(path)) return cleanPath(path);
    auto cwd = currentDir();
    if (!cwd) return cwd;
    return joinPath(*cwd, path);
}

Result<std::string> selfExePath() {
    std::string buf(PATH_MAX, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return failSys("readlink", "/proc/self/exe");
    if (size_t(n) >= buf.size()) return failSys("readlink", "/proc/self/exe", ENAMETOOLONG);
    buf.resize(size_t(n));
    return buf;
}

std::string findInPath(const std::string &name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return name;
    const char *path = std::getenv("PATH");
    return findInFolders(name, splitSearchPath(path && *path ? path : "/usr/local/bin:/usr/bin:/bin"), true);
}

std::vector<std::string> splitSearchPath(std::string_view searchPath) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i <= searchPath.size()) {
        size_t j = searchPath.find(':', i);
        if (j == std::string_view::npos) j = searchPath.size();
        out.emplace_back(searchPath.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

bool runsWindowsPrograms() {
    return false;
}

bool hasLaunchSwitches() {
    return true;
}

std::string findInFolders(const std::string &name, const std::vector<std::string> &folders,
                          bool emptyIsCurrent) {
    for (const std::string &dir : folders) {
        if (dir.empty() && !emptyIsCurrent) continue;
        // "./name", not a bare name that a program starter would look up through PATH again.
        std::string candidate = dir.empty() ? "./" + name : joinPath(dir, name);
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

std::optional<std::string> vcRuntimeSystemDir() {
    return std::nullopt;
}

// Single quotes keep every character literal; a quote inside becomes '\''.
static std::string shellQuote(const std::string &s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::optional<std::vector<std::string>> steamFolders(const std::string &home) {
    if (home.empty()) return std::vector<std::string>();
    return std::vector<std::string>{joinPath(home, ".steam/steam"), joinPath(home, ".local/share/Steam"),
                                    joinPath(home, ".var/app/com.valvesoftware.Steam/.local/share/Steam")};
}

StarterScript starterScript(const std::string &stem, const std::string &comment, const std::string &program,
                            const std::string &arg) {
    StarterScript s;
    s.fileName = stem + ".sh";
    s.text = "#!/bin/sh\n# " + comment + "\nexec " + shellQuote(program) + " " + shellQuote(arg) + "\n";
    s.executable = true;
    return s;
}

}  // namespace platform

// ---- Folder lock ----

namespace platform {

namespace {

// How often a lock is taken again when its file was replaced meanwhile; each round means another
// launcher released and re-created the file in between.
constexpr int kLockRounds = 100;

}  // namespace

void FolderLock::release() {
    if (fd_ < 0) return;
    // Removed while still locked: whoever opens the name afterwards gets a new file (see lockFolder).
    ::unlink(path_.c_str());
    ::close(int(fd_));
    fd_ = -1;
}

FolderLock::~FolderLock() {
    release();
}

FolderLock::FolderLock(FolderLock &&other) noexcept
    : fd_(std::exchange(other.fd_, intptr_t(-1))), path_(std::move(other.path_)) {}

FolderLock &FolderLock::operator=(FolderLock &&other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, intptr_t(-1));
        path_ = std::move(other.path_);
    }
    return *this;
}

Result<FolderLock> lockFolder(const std::string &dir, const std::string &lockName) {
    std::string path = joinPath(dir, lockName);
    for (int round = 0; round < kLockRounds; ++round) {
        // O_NOFOLLOW: a link planted under the lock file's name is not followed to another file.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return failSys("open", path);
        // flock locks the open file description: a second open of the file, in this process or another,
        // conflicts with it; the kernel drops it when the last descriptor closes, a killed process too.
        int rc;
        while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (rc != 0) {
            int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK) return FolderLock{};
            return failSys("flock", path, err);
        }
        // The holder before may have removed the file between our open and our lock: then the lock is
        // on a file nobody else will open, and the round starts again with the file now at the path.
        struct stat opened, named;
        if (::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
            return FolderLock{fd, path};
        ::close(fd);
    }
    return FolderLock{};
}

Result<FolderLock> lockFolderWaiting(const std::string &dir, const std::string &lockName,
                                     std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        auto lock = lockFolder(dir, lockName);
        if (!lock || lock->held() || std::chrono::steady_clock::now() >= until) return lock;
        ::usleep(2000);
    }
}

}  // namespace platform
