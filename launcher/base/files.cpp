/*
 * Wraps POSIX file calls so that each failure comes back as an error value naming the operation
 * and the path. A File owns one descriptor, with -1 meaning none, and closes it when destroyed.
 * The free functions take paths; readFile and writeFileAtomic do their reading and writing through
 * a File. Writers that must know their data arrived call writeAll, sync and close in that order
 * and test each result, because the destructor drops the error of its close.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include <fmt/format.h>

#include "base/paths.h"

// The moved-from File is left with -1, so its destructor closes nothing; the descriptor held here
// before is closed first.
File &File::operator=(File &&o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
        path_ = std::move(o.path_);
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

Result<File> File::open(const std::string &path, int flags, mode_t mode) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) return failSys("open", path);
    return File(fd, path);
}

Result<File> File::create(const std::string &path, mode_t mode) {
    return open(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

Result<int64_t> File::size() const {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return failSys("stat", path_);
    return int64_t(st.st_size);
}

// Fills buf unless the file ends first, so a count below buf.size() means end of file. pread
// leaves the file position alone, so this does not disturb read().
Result<size_t> File::readAt(std::span<char> buf, int64_t offset) const {
    size_t got = 0;
    while (got < buf.size()) {
        ssize_t n = ::pread(fd_, buf.data() + got, buf.size() - got, offset + int64_t(got));
        if (n < 0) {
            // A signal interrupted the call before any byte was transferred; try again.
            if (errno == EINTR) continue;
            return failSys("read", path_);
        }
        if (n == 0) break;
        got += size_t(n);
    }
    return got;
}

Result<size_t> File::read(std::span<char> buf) {
    size_t got = 0;
    while (got < buf.size()) {
        ssize_t n = ::read(fd_, buf.data() + got, buf.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failSys("read", path_);
        }
        if (n == 0) break;
        got += size_t(n);
    }
    return got;
}

Status File::writeAll(std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return failSys("write", path_);
        }
        // write may take only part of the data; the loop goes on with the rest.
        data.remove_prefix(size_t(n));
    }
    return ok();
}

Status File::sync() {
    if (::fsync(fd_) != 0) return failSys("sync", path_);
    return ok();
}

Status File::close() {
    if (fd_ < 0) return ok();
    // Gives up the descriptor before closing it, so that even after a failed close the destructor
    // does not close the same number again, which another thread may have reused.
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return failSys("close", path_);
    return ok();
}

static FileInfo infoOf(const struct stat &st) {
    FileInfo i;
    i.isDir = S_ISDIR(st.st_mode);
    i.isRegular = S_ISREG(st.st_mode);
    // Can be true only through lstatPath, since stat follows links.
    i.isSymlink = S_ISLNK(st.st_mode);
    i.size = uint64_t(st.st_size);
    i.mode = st.st_mode;
    return i;
}

Result<FileInfo> statPath(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return failSys("stat", path);
    return infoOf(st);
}

Result<FileInfo> lstatPath(const std::string &path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return failSys("lstat", path);
    return infoOf(st);
}

// Compares device and inode, so two hard links or a symlink and its target count as the same file.
// False when either path cannot be examined.
bool sameFile(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool pathExists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

Result<std::string> readFile(const std::string &path, uint64_t maxBytes) {
    auto f = File::openRead(path);
    if (!f) return std::unexpected(f.error());
    auto sz = f->size();
    if (!sz) return std::unexpected(sz.error());
    // Checked before the buffer is allocated, so maxBytes also bounds the memory used.
    if (uint64_t(*sz) > maxBytes) return fail("read {}: file too large ({} bytes)", path, *sz);
    std::string data(size_t(*sz), '\0');
    auto n = f->read(data);
    if (!n) return std::unexpected(n.error());
    // The file may have shrunk since its size was taken; drop the unread tail of zero bytes.
    data.resize(*n);
    return data;
}

Status writeFileAtomic(const std::string &path, std::string_view data, mode_t mode) {
    // The temporary sibling is created with the record's mode, so the umask applies as to any new file.
    // (Reading the umask means setting it, which would change the mode of files other threads create
    // meanwhile.) O_EXCL under a random name: an existing file is never opened.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    // Same folder as the target, because rename cannot cross file systems: "/a/b.json" gives
    // "/a/.b.json.tmp-" plus 16 hex digits.
    const std::string prefix = joinPath(parentDir(path), "." + baseName(path) + ".tmp-");
    std::string tmpl;
    int fd = -1;
    for (int attempt = 1; fd < 0; ++attempt) {
        tmpl = fmt::format("{}{:016x}", prefix, rng());
        fd = ::open(tmpl.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        // Only a name already taken is worth another try, up to 100 in all.
        if (fd < 0 && (errno != EEXIST || attempt == 100)) return failSys("create", tmpl);
    }
    File tmp(fd, tmpl);
    auto cleanup = [&](Error e) -> Status {
        tmp.close();
        ::unlink(tmpl.c_str());
        return std::unexpected(std::move(e));
    };
    if (auto s = tmp.writeAll(data); !s) return cleanup(s.error());
    // The data goes to disk before the rename, so a crash does not leave the target name on
    // half-written content.
    if (auto s = tmp.sync(); !s) return cleanup(s.error());
    if (auto s = tmp.close(); !s) return cleanup(s.error());
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        // Built before unlink, which may change errno.
        Error e = sysError("rename", path);
        ::unlink(tmpl.c_str());
        return std::unexpected(e);
    }
    return ok();
}

// Makes missing parents first by recursion, so `made` lists outer folders before inner ones, and
// only those this call created.
Status createDirs(const std::string &path, mode_t mode, std::vector<std::string> *made) {
    if (path.empty()) return ok();
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return ok();
        return failSys("mkdir", path, ENOTDIR);
    }
    std::string parent = parentDir(path);
    if (parent != path && parent != "." && parent != "/") {
        if (auto s = createDirs(parent, mode, made); !s) return s;
    }
    if (::mkdir(path.c_str(), mode) == 0) {
        if (made) made->push_back(path);
        return ok();
    }
    if (errno != EEXIST) return failSys("mkdir", path);
    return ok();
}

// A path that does not exist counts as removed.
Status removeAll(const std::string &path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);  // does not follow symbolic links
    if (ec) return failSys("remove", path, ec.value());
    return ok();
}

Status renamePath(const std::string &from, const std::string &to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        // Saved at once, since building the message may change errno.
        int err = errno;
        Error e;
        e.message = fmt::format("rename {} {}: {}", from, to, std::strerror(err));
        e.sysErrno = err;
        return std::unexpected(e);
    }
    return ok();
}
