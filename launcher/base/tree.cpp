/*
 * Walks folder trees through open descriptors: each level lists its folder, looks at every name
 * relative to that descriptor, and opens subfolders to recurse. The text path serves error
 * messages only. Measuring passes over what it cannot read, while emptying stops at the first
 * error. Names are collected in full before entries are handled, so deletions never disturb a
 * listing in progress.
 */
#include "base/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

// Deeper trees are refused rather than holding one descriptor per level without bound.
constexpr int kMaxDepth = 256;

// The names in the open folder fd (taken over and closed), in listing order, without "." and "..".
Result<std::vector<std::string>> readNames(int fd, const std::string &path) {
    DIR *d = ::fdopendir(fd);
    if (!d) {
        // Built before the close, which may overwrite errno.
        Error e = sysError("open", path);
        ::close(fd);
        return std::unexpected(e);
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    while (dirent *e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
        errno = 0;
    }
    // Saved before closedir can change it.
    int err = errno;
    ::closedir(d);
    if (err) return failSys("read", path, err);
    return names;
}

// The names in the folder open as dirFd, in listing order.
Result<std::vector<std::string>> listNames(int dirFd, const std::string &path) {
    // Opening "." gives a separate descriptor for readNames to consume; dirFd stays open for the
    // caller's fstatat, openat and unlinkat calls.
    int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failSys("open", path);
    return readNames(fd, path);
}

uint64_t bytesAt(int dirFd, const std::string &path, int depth) {
    auto names = listNames(dirFd, path);
    if (!names) return 0;
    uint64_t total = 0;
    for (const auto &name : *names) {
        struct stat st;
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            total += uint64_t(st.st_size);
            continue;
        }
        if (depth >= kMaxDepth) continue;
        // O_NOFOLLOW makes the open fail if the folder was replaced by a link since fstatat.
        int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        total += bytesAt(sub, path + "/" + name, depth + 1);
        ::close(sub);
    }
    return total;
}

Status emptyAt(int dirFd, const std::string &path, int depth) {
    auto names = listNames(dirFd, path);
    if (!names) return std::unexpected(names.error());
    for (const auto &name : *names) {
        std::string child = path + "/" + name;
        struct stat st;
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // gone meanwhile
            return failSys("remove", child);
        }
        if (S_ISDIR(st.st_mode)) {
            // The depth of dir itself is 0, so folders are entered down to 256 levels below it;
            // one level more fails here, before that folder is touched.
            if (depth >= kMaxDepth) return fail("remove {}: folders nested too deeply", child);
            int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) return failSys("remove", child);
            Status s = emptyAt(sub, child, depth + 1);
            ::close(sub);
            if (!s) return s;
            // AT_REMOVEDIR removes only an empty folder, hence the recursion first; an entry added
            // meanwhile makes this fail.
            if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) return failSys("remove", child);
        } else if (::unlinkat(dirFd, name.c_str(), 0) != 0) {
            return failSys("remove", child);
        }
    }
    return ok();
}

}  // namespace

uint64_t treeBytes(const std::string &dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    uint64_t total = bytesAt(fd, dir, 0);
    ::close(fd);
    return total;
}

Result<std::vector<std::string>> listFolder(const std::string &dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failSys("open", dir);
    auto names = readNames(fd, dir);
    // Directory order depends on the file system; sorting makes the result repeatable.
    if (names) std::sort(names->begin(), names->end());
    return names;
}

Status emptyFolder(const std::string &dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failSys("open", dir);
    Status s = emptyAt(fd, dir, 0);
    ::close(fd);
    return s;
}
