/*
 * Gives tests a temporary folder, small file helpers and a way to run programs and collect their
 * output. spawnPiped starts the child and hands back its process id and the read ends of two
 * pipes. runProgram builds on it, draining both pipes to their end before it reaps the child, and
 * runLauncher is runProgram with the launcher's path fixed at build time. File helpers that
 * prepare a test throw on failure, while the ones that look at or create special entries report it
 * in their result.
 */
#include "support/testutil.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

// mkdtemp replaces the X's in the string's own buffer, so base holds the real folder name only
// after the call.
TempDir::TempDir() {
    std::string base = std::filesystem::temp_directory_path().string() + "/mrf-test-XXXXXX";
    if (!::mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed");
    path_ = base;
}

// Every filesystem call takes the error code, because an exception leaving a destructor would end
// the test process.
TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable again before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // This runs before the iterator advances, so a folder gets its rights back before the
        // iterator tries to descend into it. Links are skipped since the change would reach their
        // target, which may lie outside this folder.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::operator/(const std::string &rel) const {
    return path_ + "/" + rel;
}

void writeText(const std::string &path, const std::string &data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
    if (!f) throw std::runtime_error("cannot write " + path);
}

// An existing but empty file gives "", which stays distinct from "<missing>".
std::string readText(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return "<missing>";
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

Spawned spawnPiped(const std::string &program, const std::vector<std::string> &args,
                   const std::map<std::string, std::string> &env) {
    // The map merges the inherited variables with the caller's, so a name set in both appears
    // once, with the caller's value.
    std::map<std::string, std::string> envMap;
    for (char **e = environ; *e; ++e) {
        // Splits at the first '=' only: "A=b=c" becomes the name A with the value "b=c".
        std::string kv = *e;
        if (auto k = kv.find('='); k != std::string::npos) envMap[kv.substr(0, k)] = kv.substr(k + 1);
    }
    for (auto &[k, v] : env) {
        if (v.empty())
            envMap.erase(k);
        else
            envMap[k] = v;
    }
    std::vector<std::string> envStrings, argStrings{program};
    for (auto &[k, v] : envMap)
        envStrings.push_back(k + "=" + v);
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    // Pointers are taken only once both string lists are complete. A later push_back could move
    // the strings and leave these pointers dangling.
    std::vector<char *> envp, argv;
    for (auto &s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto &s : argStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    // Close-on-exec keeps the original pipe descriptors out of the child. The copies dup2 makes on
    // 1 and 2 lack that flag, so only they survive the exec.
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    Spawned sp;
    // The parent closes its write ends straight after the spawn; while it held them, reading would
    // not reach end of file even after the child exits.
    sp.error = ::posix_spawnp(&sp.pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (sp.error != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        sp.pid = -1;
        return sp;
    }
    sp.out = outPipe[0];
    sp.err = errPipe[0];
    return sp;
}

RunResult runProgram(const std::string &program, const std::vector<std::string> &args,
                     const std::map<std::string, std::string> &env) {
    Spawned sp = spawnPiped(program, args, env);
    RunResult r;
    if (sp.error != 0) {
        r.err = std::string("spawn failed: ") + std::strerror(sp.error);
        return r;
    }
    // Both pipes are polled together: reading one to its end first could leave the child blocked
    // on the other once that pipe is full.
    pollfd fds[2] = {{sp.out, POLLIN, 0}, {sp.err, POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open = 2;
    char buf[65536];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll ignores negative descriptors, so a finished pipe drops out while the other
                // is still read.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (::waitpid(sp.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by signal 9 gives 137, so a signal is told from exit statuses below 128.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

std::string launcherExe() {
    return MRF_LAUNCHER_EXE_PATH;
}

RunResult runLauncher(const std::vector<std::string> &args, const std::map<std::string, std::string> &env) {
    return runProgram(MRF_LAUNCHER_EXE_PATH, args, env);
}

std::string testProgram(const std::string &name) {
    return std::string(MRF_TEST_PROGRAM_DIR_PATH) + "/" + name;
}

// Follows a link to its target, and the mask drops the set-id and sticky bits.
unsigned modeBits(const std::string &path) {
    std::error_code ec;
    auto st = std::filesystem::status(path, ec);
    return ec ? 0u : unsigned(st.permissions()) & 0777u;
}

void resizeFile(const std::string &path, uint64_t size) {
    if (::truncate(path.c_str(), off_t(size)) != 0)
        throw std::runtime_error("truncate " + path + ": " + std::strerror(errno));
}

bool makeSymlink(const std::string &target, const std::string &link) {
    return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool makeFifo(const std::string &path) {
    return ::mkfifo(path.c_str(), 0644) == 0;
}

bool underWine() {
    return false;
}

std::string systemFaultText(SystemFault fault) {
    switch (fault) {
        case SystemFault::NotFound:
            return "No such file or directory";
        case SystemFault::IsAFolder:
            return "Is a directory";
        case SystemFault::NotAFolder:
            return "Not a directory";
    }
    return "?";
}
