/*
 * Lists, empties and walks folder trees through open descriptors. Each public operation opens its
 * starting folder by path, and the recursive helpers reach everything below relative to the
 * descriptor of the folder that holds it, so the longer paths serve error messages and the
 * visitor. A folder's names are read completely before any entry is acted on, which lets entries
 * be removed without disturbing a listing in progress. Failures travel up as Status or Result
 * values, and a walk can be told to pass over what it cannot read.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/linux_internal.h"
#include "platform/platform.h"

namespace platform {

namespace {

// Deeper trees are refused rather than holding one descriptor per level without bound.
constexpr int kMaxDepth = 256;

// The names in the open folder fd (taken over and closed), in listing order, without "." and "..".
Result<std::vector<std::string>> readNames(int fd, const std::string &path) {
    // On success the stream owns fd and closedir closes it; only when this call fails must fd be
    // closed here.
    DIR *d = ::fdopendir(fd);
    if (!d) {
        // Built before the close, which could change errno.
        Error e = sysError("open", path);
        ::close(fd);
        return std::unexpected(e);
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared before each call, since the work in the loop body may set it too.
    errno = 0;
    while (dirent *e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
        errno = 0;
    }
    int err = errno;
    ::closedir(d);
    // A listing that broke off is dropped, so callers never take part of a folder for the whole.
    if (err) return failSys("read", path, err);
    return names;
}

// The names in the folder open as dirFd, in listing order.
Result<std::vector<std::string>> listNames(int dirFd, const std::string &path) {
    // Opening "." gives a descriptor with its own read position, which readNames may consume and
    // close while dirFd stays usable for the caller's relative calls.
    int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failSys("open", path);
    return readNames(fd, path);
}

// Removes what the folder holds but not the folder itself; dirFd remains the caller's to close.
// The first failure ends the work, and what was removed before it stays removed.
Status emptyAt(int dirFd, const std::string &path, int depth) {
    auto names = listNames(dirFd, path);
    if (!names) return std::unexpected(names.error());
    for (const auto &name : *names) {
        std::string child = path + "/" + name;
        struct stat st;
        // The entry itself is examined, so a link to a folder is not S_ISDIR and is unlinked below
        // with its target untouched.
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // gone meanwhile
            return failSys("remove", child);
        }
        if (S_ISDIR(st.st_mode)) {
            // The starting folder has depth 0, so folders down to depth 256 are emptied and one
            // found inside the last of these ends the call, even if it is empty.
            if (depth >= kMaxDepth) return fail("remove {}: folders nested too deeply", child);
            // The name may have become a link since fstatat; O_NOFOLLOW then makes the open fail
            // instead of emptying the link's target.
            int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) return failSys("remove", child);
            Status s = emptyAt(sub, child, depth + 1);
            ::close(sub);
            if (!s) return s;
            // Only an empty folder can be removed, hence after the recursion.
            if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) return failSys("remove", child);
        } else if (::unlinkat(dirFd, name.c_str(), 0) != 0) {
            return failSys("remove", child);
        }
    }
    return ok();
}

}  // namespace

Result<std::vector<std::string>> listFolder(const std::string &dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failSys("open", dir);
    auto names = readNames(fd, dir);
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

namespace {

Result<FileInfo> entryInfo(int dirFd, const std::string &name, const std::string &path) {
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failSys("lstat", path);
    return infoOf(st);
}

// Folders are opened relative to their parent without following links, so a folder swapped for a link
// during the walk is never entered.
Status walkAt(int dirFd, const std::string &path, const std::string &rel, int depth, const TreeVisitor &visit,
              const WalkOptions &options) {
    auto names = listNames(dirFd, path);
    // With skipUnreadable a folder that cannot be listed counts as empty.
    if (!names) return options.skipUnreadable ? ok() : Status(std::unexpected(names.error()));
    std::sort(names->begin(), names->end());
    for (const auto &name : *names) {
        // With path "/games/a", rel "a" and name "b" the entry gets path "/games/a/b" and rel
        // "a/b"; directly under the root rel is just the name.
        TreeEntry e{path + "/" + name, rel.empty() ? name : rel + "/" + name, name, {}};
        auto info = entryInfo(dirFd, name, e.path);
        if (!info) {
            if (options.skipUnreadable || info.error().kind == ErrorKind::NotFound)
                continue;  // gone meanwhile
            return std::unexpected(info.error());
        }
        e.info = *info;
        auto enter = visit(e);
        if (!enter) return std::unexpected(enter.error());
        // A false answer from the visitor only keeps the walk out of this folder; its siblings
        // still follow. For anything but a folder the answer makes no difference.
        if (!e.info.isDir || !*enter) continue;
        if (depth >= kMaxDepth) {
            if (options.skipUnreadable) continue;
            return fail("read {}: folders nested too deeply", e.path);
        }
        int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            if (options.skipUnreadable) continue;
            return failSys("open", e.path);
        }
        Status s = walkAt(sub, e.path, e.rel, depth + 1, visit, options);
        ::close(sub);
        // Errors of the visitor arrive here even with skipUnreadable and end the whole walk.
        if (!s) return s;
    }
    return ok();
}

}  // namespace

Status walkTree(const std::string &root, const TreeVisitor &visit, const WalkOptions &options) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return options.skipUnreadable ? ok() : failSys("open", root);
    // The root "/" becomes an empty prefix, so its entries read "/name" and not "//name".
    Status s = walkAt(fd, root == "/" ? "" : root, "", 0, visit, options);
    ::close(fd);
    return s;
}

// Adds up the sizes of all visited entries that are not folders. Whatever cannot be read adds
// nothing, so a missing folder gives 0.
uint64_t treeBytes(const std::string &dir) {
    uint64_t total = 0;
    (void)walkTree(dir,
                   [&](const TreeEntry &e) -> Result<bool> {
                       if (!e.info.isDir) total += e.info.size;
                       return true;
                   },
                   {.skipUnreadable = true});
    return total;
}

}  // namespace platform
