/*
 * Carries out file work through Linux system calls: reading and writing, atomic replacement,
 * walking folders by handle and copying data inside the kernel. Failures become an Error whose
 * text and kind come from errno. File and Folder own a descriptor, with -1 for none, and hand it
 * over when moved. PartFile builds on both: it writes under a temporary name in a folder it holds
 * open, commit() renames the result into place, and an uncommitted file is removed. DataMover
 * starts with the method set by setCopyMethod() and falls back to a plain buffer when the kernel
 * refuses.
 */
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "base/paths.h"
#include "platform/linux_internal.h"
#include "platform/platform.h"

namespace platform {

namespace {

// Reduces errno to the few kinds a caller can branch on; a code without its own case, such as
// EACCES, becomes OtherSystem.
ErrorKind kindOf(int err) {
    switch (err) {
        case 0:
            return ErrorKind::None;
        case ENOENT:
            return ErrorKind::NotFound;
        case ENOTDIR:
            return ErrorKind::NotFolder;
        case EEXIST:
            return ErrorKind::Exists;
        default:
            return ErrorKind::OtherSystem;
    }
}

// The full path of the entry name of the folder dir, for messages ("/" has no separator of its own).
std::string childPath(std::string_view dir, std::string_view name) {
    return dir == "/" ? "/" + std::string(name) : std::string(dir) + "/" + std::string(name);
}

// These are the modes asked for, before the umask: with umask 022, 0777 gives 0755 and 0666 gives
// 0644.
mode_t fileMode(bool executable) {
    return executable ? 0777 : 0666;
}

}  // namespace

FileInfo infoOf(const struct stat &st) {
    FileInfo i;
    i.isDir = S_ISDIR(st.st_mode);
    i.isRegular = S_ISREG(st.st_mode);
    // Can be true only for data from lstat(), since stat() follows links to their target.
    i.isSymlink = S_ISLNK(st.st_mode);
    // Looks at the owner's bit alone, not at whether the current user may run the file.
    i.executable = (st.st_mode & S_IXUSR) != 0;
    i.size = uint64_t(st.st_size);
    return i;
}

Error sysError(std::string_view op, std::string_view path, int err) {
    Error e;
    e.message = path.empty() ? fmt::format("{}: {}", op, std::strerror(err))
                             : fmt::format("{} {}: {}", op, path, std::strerror(err));
    e.kind = kindOf(err);
    return e;
}

File File::fromSystem(intptr_t handle, std::string path) {
    return File(handle, std::move(path));
}

File &File::operator=(File &&o) noexcept {
    // Assigning a File to itself would close the descriptor and then keep its number.
    if (this != &o) {
        if (handle_ >= 0) ::close(handle_);
        handle_ = std::exchange(o.handle_, -1);
        path_ = std::move(o.path_);
    }
    return *this;
}

File::~File() {
    if (handle_ >= 0) ::close(handle_);
}

Result<File> File::open(const std::string &path, OpenMode mode, bool executable) {
    int flags = O_RDONLY;
    if (mode == OpenMode::Write) flags = O_WRONLY | O_CREAT | O_TRUNC;
    if (mode == OpenMode::CreateNew) flags = O_WRONLY | O_CREAT | O_EXCL;
    // The mode counts only when the call creates the file; an existing file opened with Write
    // keeps its own. O_CLOEXEC keeps the descriptor out of programs started later.
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, fileMode(executable));
    if (fd < 0) return failSys(mode == OpenMode::CreateNew ? "create" : "open", path);
    return File(fd, path);
}

Result<File> File::createReport(const std::string &path) {
    // Asks for 0644 rather than the 0666 of open(), so group and others get no write access
    // whatever the umask is.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return failSys("open", path);
    return File(fd, path);
}

Result<int64_t> File::size() const {
    struct stat st;
    if (::fstat(handle_, &st) != 0) return failSys("stat", path_);
    return int64_t(st.st_size);
}

namespace {

// Calls one(buffer, bytes done) until buf is full or it reports the end (0); retries interrupted calls.
template <class Fn>
Result<size_t> readFully(std::span<char> buf, const std::string &path, Fn one) {
    size_t got = 0;
    while (got < buf.size()) {
        ssize_t n = one(buf.data() + got, buf.size() - got, got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failSys("read", path);
        }
        // A short count thus means the end of the file; FileZipSource in zip.cpp relies on this to
        // notice a file that shrank.
        if (n == 0) break;
        got += size_t(n);
    }
    return got;
}

}  // namespace

Result<size_t> File::readAt(std::span<char> buf, int64_t offset) const {
    return readFully(buf, path_, [&](char *p, size_t n, size_t done) {
        // The offset moves along with the bytes done: after 100 bytes from offset 1000, the next
        // call reads at 1100. The descriptor's own position is left alone, unlike in read().
        return ::pread(handle_, p, n, offset + int64_t(done));
    });
}

Result<size_t> File::read(std::span<char> buf) {
    return readFully(buf, path_, [&](char *p, size_t n, size_t) { return ::read(handle_, p, n); });
}

Status File::writeAll(std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(handle_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return failSys("write", path_);
        }
        // write() may take only part of the data, so the loop goes on with the rest.
        data.remove_prefix(size_t(n));
    }
    return ok();
}

Status File::sync() {
    if (::fsync(handle_) != 0) return failSys("sync", path_);
    return ok();
}

Status File::close() {
    if (handle_ < 0) return ok();
    // Cleared before the call, because Linux releases the descriptor even when close() reports an
    // error; closing the number again could hit a file opened meanwhile.
    int fd = std::exchange(handle_, -1);
    if (::close(fd) != 0) return failSys("close", path_);
    return ok();
}

void File::adviseSequential() const {
    // The length 0 means up to the end of the file. The result is ignored, as this is only a hint.
    if (handle_ >= 0) ::posix_fadvise(handle_, 0, 0, POSIX_FADV_SEQUENTIAL);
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

bool sameFile(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    // Compares device and inode after following links, so two hard links to one file count as the
    // same. A path that cannot be read gives false.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool pathExists(const std::string &path) {
    struct stat st;
    // Follows links, so a link whose target is missing counts as absent.
    return ::stat(path.c_str(), &st) == 0;
}

Result<std::string> realPath(const std::string &path) {
    std::error_code ec;
    // Resolves links in the part of the path that exists and tidies the rest as text, so the last
    // components need not exist yet.
    auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    if (ec) return failSys("resolve", path, ec.value());
    return cleanPath(p.string());
}

bool folderHolds(const std::string &dir, const std::string &path) {
    // Both sides are resolved first, so links and ".." are judged by where they lead. If either
    // cannot be resolved, the answer is false.
    auto d = realPath(dir), p = realPath(path);
    return d && p && isWithin(*d, *p);
}

std::optional<std::chrono::system_clock::time_point> modifiedTime(const std::string &path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

Result<std::string> readFile(const std::string &path, uint64_t maxBytes) {
    auto f = File::openRead(path);
    if (!f) return std::unexpected(f.error());
    auto sz = f->size();
    if (!sz) return std::unexpected(sz.error());
    // Checked before memory is set aside for the declared size.
    if (uint64_t(*sz) > maxBytes) return fail("read {}: file too large ({} bytes)", path, *sz);
    if (*sz == 0) {
        // The kernel's own files (/proc/PID/environ, ...) say 0 bytes and hold their text all the same:
        // read until the end, up to the limit.
        std::string data;
        char buf[16384];
        while (true) {
            auto n = f->read(buf);
            if (!n) return std::unexpected(n.error());
            if (*n == 0) break;
            // Tested before appending, so data never grows past maxBytes. With a limit of 20000, a
            // first chunk of 16384 fits and a second one of 5000 fails at 21384.
            if (data.size() + *n > maxBytes)
                return fail("read {}: file too large (over {} bytes)", path, maxBytes);
            data.append(buf, *n);
        }
        return data;
    }
    std::string data(size_t(*sz), '\0');
    auto n = f->read(data);
    if (!n) return std::unexpected(n.error());
    // Cuts off the zero bytes left at the end when the file shrank after its size was taken. Bytes
    // added since then are not read.
    data.resize(*n);
    return data;
}

Status writeFileAtomic(const std::string &path, std::string_view data, bool executable) {
    // The temporary sibling is created with the record's mode, so the umask applies as to any new file.
    // (Reading the umask means setting it, which would change the mode of files other threads create
    // meanwhile.) Created exclusively under a random name: an existing file is never opened.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    // The temporary file sits in the target's own folder because rename() works only within one
    // file system.
    const std::string prefix = joinPath(parentDir(path), "." + baseName(path) + ".tmp-");
    std::string tmpl;
    int fd = -1;
    for (int attempt = 1; fd < 0; ++attempt) {
        tmpl = fmt::format("{}{:016x}", prefix, rng());
        fd = ::open(tmpl.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, executable ? 0755 : 0644);
        // A name already taken leads to a new random one. Another error, or the hundredth name
        // taken, ends the attempts.
        if (fd < 0 && (errno != EEXIST || attempt == 100)) return failSys("create", tmpl);
    }
    File tmp(fd, tmpl);
    auto cleanup = [&](Error e) -> Status {
        (void)tmp.close();
        ::unlink(tmpl.c_str());
        return std::unexpected(std::move(e));
    };
    if (auto s = tmp.writeAll(data); !s) return cleanup(s.error());
    // The data is synced before the rename, so that a crash does not leave the final name on a
    // file whose contents never reached the disk.
    if (auto s = tmp.sync(); !s) return cleanup(s.error());
    if (auto s = tmp.close(); !s) return cleanup(s.error());
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        // The error is built before unlink(), which may change errno.
        Error e = sysError("rename", path);
        ::unlink(tmpl.c_str());
        return std::unexpected(e);
    }
    return ok();
}

Status writePrivateFile(const std::string &path, std::string_view data) {
    // O_EXCL with O_CREAT never follows a link: a name planted beforehand is refused, not written through.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return failSys("create", path);
    File f(fd, path);
    auto s = f.writeAll(data);
    if (s) s = f.close();
    // O_EXCL made sure this call created the file, so the removal after a failure does not delete
    // a file that was there before.
    if (!s) ::unlink(path.c_str());
    return s;
}

// Fills made with the folders this call created itself, parents first: when only "a" exists,
// "a/b/c" adds "a/b" and then "a/b/c". A caller undoing the work has to go through the list
// backwards.
Status createDirs(const std::string &path, std::vector<std::string> *made) {
    if (path.empty()) return ok();
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return ok();
        return failSys("mkdir", path, ENOTDIR);
    }
    std::string parent = parentDir(path);
    // Ends the recursion at the top of an absolute or relative path.
    if (parent != path && parent != "." && parent != "/") {
        if (auto s = createDirs(parent, made); !s) return s;
    }
    if (::mkdir(path.c_str(), 0755) == 0) {
        if (made) made->push_back(path);
        return ok();
    }
    // EEXIST means something appeared under this name after the stat() above. It is accepted but
    // not listed in made.
    if (errno != EEXIST) return failSys("mkdir", path);
    return ok();
}

Status makeDir(const std::string &path) {
    // Unlike createDirs(), this needs an existing parent and fails with kind Exists when the name
    // is taken.
    if (::mkdir(path.c_str(), 0755) != 0) return failSys("mkdir", path);
    return ok();
}

Status removeAll(const std::string &path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);  // does not follow symbolic links
    if (ec) return failSys("remove", path, ec.value());
    return ok();
}

Status removeFile(const std::string &path) {
    // A file that is already gone counts as removed.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failSys("remove", path);
    return ok();
}

Status renamePath(const std::string &from, const std::string &to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        // errno is saved first because the formatting below may change it.
        int err = errno;
        Error e = sysError("rename", from, err);
        // Replaces just the text, so that it names both paths; the kind set by sysError() stays.
        e.message = fmt::format("rename {} {}: {}", from, to, std::strerror(err));
        return std::unexpected(e);
    }
    return ok();
}

// ---- Folder ----

Folder &Folder::operator=(Folder &&o) noexcept {
    if (this != &o) {
        if (handle_ >= 0) ::close(handle_);
        handle_ = std::exchange(o.handle_, -1);
        path_ = std::move(o.path_);
    }
    return *this;
}

Folder::~Folder() {
    if (handle_ >= 0) ::close(handle_);
}

Result<Folder> Folder::open(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failSys("open", path);
    return Folder(fd, path);
}

Result<Folder> Folder::openBelow(std::string_view rel, bool create, std::vector<std::string> *made) const {
    // Opens the same folder a second time, so the result has a descriptor of its own. With an
    // empty rel this is all that happens, and PartFile::createIn() uses it that way.
    int fd = ::openat(handle_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failSys("open", path_);
    Folder at(fd, path_);
    while (!rel.empty()) {
        size_t slash = rel.find('/');
        const std::string name(rel.substr(0, slash));
        rel = slash == std::string_view::npos ? std::string_view() : rel.substr(slash + 1);
        // Skips empty names from extra slashes: "a//b/" gives "a", an empty name and "b". A
        // leading slash is skipped too, so "/a" still means "a" below this folder.
        if (name.empty()) continue;
        std::string path = childPath(at.path_, name);
        // ".." would lead out of the folder, so it is refused rather than resolved.
        if (name == "." || name == "..") return failSys("open", path, EINVAL);
        // Opens one component at a time relative to the handle of the one before. O_NOFOLLOW
        // refuses a link at each step, so the walk cannot be led elsewhere.
        int sub = ::openat(at.handle_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0 && errno == ENOENT && create) {
            if (::mkdirat(at.handle_, name.c_str(), 0755) == 0) {
                if (made) made->push_back(path);
            } else if (errno != EEXIST) {
                return failSys("mkdir", path);
            }
            // Also tried after EEXIST, when another thread or process made the folder first; it is
            // then used but not listed in made.
            sub = ::openat(at.handle_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (sub < 0) {
            // A file (or a link) where a folder belongs reads as mkdir's "Not a directory".
            int err = errno == ELOOP ? ENOTDIR : errno;
            return failSys(create ? "mkdir" : "open", path, err);
        }
        // The assignment closes the handle of the level above, so no chain of descriptors builds
        // up.
        at = Folder(sub, std::move(path));
    }
    return at;
}

Result<FileInfo> Folder::stat(std::string_view name) const {
    struct stat st;
    const std::string n(name);
    if (::fstatat(handle_, n.c_str(), &st, 0) != 0) return failSys("stat", childPath(path_, n));
    return infoOf(st);
}

Result<File> Folder::openFile(std::string_view name, OpenMode mode, bool executable) const {
    int flags = O_RDONLY;
    if (mode == OpenMode::Write) flags = O_WRONLY | O_CREAT | O_TRUNC;
    if (mode == OpenMode::CreateNew) flags = O_WRONLY | O_CREAT | O_EXCL;
    const std::string n(name);
    std::string path = childPath(path_, n);
    // The name is looked up from the held handle, so this still reaches the same folder after its
    // path was renamed.
    int fd = ::openat(handle_, n.c_str(), flags | O_CLOEXEC, fileMode(executable));
    if (fd < 0) return failSys(mode == OpenMode::CreateNew ? "create" : "open", path);
    return File(fd, std::move(path));
}

// ---- PartFile ----

Result<PartFile> PartFile::create(const std::string &dest, bool executable) {
    const std::string parent = parentDir(dest), name = baseName(dest);
    int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is told as the temporary file that could not be made there.
    if (fd < 0) {
        int err = errno;
        return failSys("open", childPath(parent, partName(name)), err);
    }
    auto part = createIn(Folder(fd, parent), name, executable);
    // createIn() builds the destination from folder and name; this restores the caller's own
    // spelling for messages.
    if (part) part->dest_ = dest;
    return part;
}

Result<PartFile> PartFile::createIn(const Folder &dir, std::string_view name, bool executable) {
    // The PartFile gets its own handle, so it does not depend on how long dir lives, and the later
    // rename or removal acts in this same folder.
    auto held = dir.openBelow("");
    if (!held) return std::unexpected(held.error());
    std::string n(name);
    std::string dest = childPath(dir.path(), n);
    // A folder under the final name would only be met by the rename, after every byte was written.
    struct stat st;
    if (::fstatat(held->handle_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        return failSys("open", dest, EISDIR);
    // fpathconf() returns -1 when it has no limit to give or fails; 255 is used then.
    long max = ::fpathconf(held->handle_, _PC_NAME_MAX);
    std::string part = partName(n, max > 0 ? size_t(max) : 255);
    // Write mode empties and reuses a file already present under the part name.
    auto f = held->openFile(part, OpenMode::Write, executable);
    if (!f) return std::unexpected(f.error());
    return PartFile(std::move(*f), std::move(dest), std::move(*held), std::move(n), std::move(part));
}

PartFile &PartFile::operator=(PartFile &&o) noexcept {
    if (this != &o) {
        // An uncommitted file held by the target is removed first, before its folder handle and
        // name are overwritten.
        discard();
        file_ = std::move(o.file_);
        dest_ = std::move(o.dest_);
        dir_ = std::move(o.dir_);
        name_ = std::move(o.name_);
        part_ = std::move(o.part_);
        // Marks the source as finished, so its destructor does not remove the part file that now
        // belongs here.
        done_ = std::exchange(o.done_, true);
    }
    return *this;
}

PartFile::~PartFile() {
    discard();
}

void PartFile::discard() {
    if (done_) return;
    done_ = true;
    (void)file_.close();
    ::unlinkat(dir_.handle_, part_.c_str(), 0);
}

Status PartFile::commit() {
    if (done_) return fail("write {}: already finished", dest_);
    // Closing comes before the rename, so an error reported only at close keeps the old
    // destination in place.
    Status s = file_.close();
    // renameat() replaces an existing file in one step, so dest never goes missing in between.
    if (s && ::renameat(dir_.handle_, part_.c_str(), dir_.handle_, name_.c_str()) != 0) {
        int err = errno;
        Error e = sysError("rename", file_.path(), err);
        e.message = fmt::format("rename {} {}: {}", file_.path(), dest_, std::strerror(err));
        s = std::unexpected(e);
    }
    if (!s) {
        // done_ is still false here, so this removes the part file.
        discard();
        return s;
    }
    // The part name no longer exists, so the destructor must not try to remove it.
    done_ = true;
    return ok();
}

// ---- Copying file data ----

namespace {

// Read once when a DataMover is constructed, so a change does not affect movers that already
// exist.
std::atomic<CopyMethod> gMethod{CopyMethod::Auto};

enum Mode { kCopyRange, kSendFile, kBuffered };

// These errors say that the call cannot serve this pair of files, for example across file systems
// (EXDEV), not that the data is bad.
bool refusal(int err) {
    return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

}  // namespace

void setCopyMethod(CopyMethod m) {
    gMethod.store(m);
}

unsigned copyWorkers() {
    // hardware_concurrency() may return 0 when it does not know, which becomes 1; 16 becomes 4.
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

DataMover::DataMover() {
    switch (gMethod.load()) {
        case CopyMethod::Auto:
            mode_ = kCopyRange;
            break;
        case CopyMethod::SendFile:
            mode_ = kSendFile;
            break;
        case CopyMethod::Buffered:
            mode_ = kBuffered;
            break;
    }
}

DataMover::~DataMover() = default;

// May move fewer than n bytes, so callers go on from inOff plus the result; 0 means the end of the
// input. Data is read at inOff without moving the input's position, and written at the output's
// current position.
std::expected<size_t, MoveFault> DataMover::move(const File &in, int64_t inOff, File &out, size_t n) {
    while (mode_ != kBuffered) {
        loff_t off = inOff;
        ssize_t r = mode_ == kCopyRange ? ::copy_file_range(in.handle_, &off, out.handle_, nullptr, n, 0)
                                        : ::sendfile(out.handle_, in.handle_, &off, n);
        if (r > 0) return size_t(r);
        if (r == 0) break;  // confirmed through the buffer: some files read as empty to the kernel copy
        if (errno == EINTR) continue;
        // Another error, such as a full disk, is left to the buffered copy, which tries again and
        // can tell whether reading or writing failed. mode_ stays as it is.
        if (!refusal(errno)) break;
        // The step down is kept in mode_, so later calls skip the refused method: copy_file_range,
        // then sendfile, then the buffer.
        mode_ = mode_ == kCopyRange ? kSendFile : kBuffered;
    }
    return buffered(in, inOff, out, n);
}

std::expected<size_t, MoveFault> DataMover::buffered(const File &in, int64_t inOff, File &out, size_t n) {
    // Allocated on first use, so a mover served by the kernel alone never needs the memory.
    if (!buf_) buf_ = std::make_unique_for_overwrite<char[]>(kChunk);
    // A larger request moves at most kChunk bytes in this call.
    n = std::min(n, kChunk);
    ssize_t r;
    do {
        r = ::pread(in.handle_, buf_.get(), n, inOff);
    } while (r < 0 && errno == EINTR);
    // The flag in MoveFault names the side that failed: false for reading, true for writing.
    if (r < 0) return std::unexpected(MoveFault{false, sysError("read", in.path())});
    if (auto w = out.writeAll(std::string_view(buf_.get(), size_t(r))); !w)
        return std::unexpected(MoveFault{true, w.error()});
    return size_t(r);
}

}  // namespace platform
