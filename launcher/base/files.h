// Files on disk: an owning descriptor, bounded whole-file reads, atomic replacement of small records,
// folder creation. Every failure reads "<operation> <path>: <system text>".
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// An open file descriptor, closed when destroyed (close errors are only seen through close()).
class File {
public:
    File() = default;
    explicit File(int fd, std::string path = {}) : fd_(fd), path_(std::move(path)) {}
    File(File &&o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}
    File &operator=(File &&o) noexcept;
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    ~File();

    static Result<File> open(const std::string &path, int flags = 0, mode_t mode = 0666);
    static Result<File> openRead(const std::string &path) { return open(path, 0); }
    // Created or truncated, write only.
    static Result<File> create(const std::string &path, mode_t mode = 0666);

    int fd() const { return fd_; }
    bool isOpen() const { return fd_ >= 0; }
    const std::string &path() const { return path_; }

    Result<int64_t> size() const;
    // Reads up to buf.size() bytes at offset; fewer only at the end of the file.
    Result<size_t> readAt(std::span<char> buf, int64_t offset) const;
    // Reads up to buf.size() bytes from the current position; fewer only at the end of the file.
    Result<size_t> read(std::span<char> buf);
    // Writes everything or fails.
    Status writeAll(std::string_view data);
    Status sync();
    Status close();

private:
    int fd_ = -1;
    std::string path_;
};

struct FileInfo {
    bool isDir = false;
    bool isRegular = false;
    bool isSymlink = false;
    uint64_t size = 0;
    mode_t mode = 0;
};

// stat() of the path (following links); the error carries errno (ENOENT for a missing path).
Result<FileInfo> statPath(const std::string &path);
// lstat(): a symbolic link is reported as itself.
Result<FileInfo> lstatPath(const std::string &path);
bool pathExists(const std::string &path);
// Whether both paths exist and name the same file (device and inode), however they are spelled.
bool sameFile(const std::string &a, const std::string &b);

// The whole file, refused when it holds more than maxBytes.
Result<std::string> readFile(const std::string &path, uint64_t maxBytes = 64ull << 20);

// Replaces path with data atomically: writes a temporary sibling, flushes it, renames it over the old
// file. The new file gets mode as a plain create would give it (less the umask); the process's umask is
// never changed. A failure at any step leaves the old file (or none) in place and no temporary file
// behind.
Status writeFileAtomic(const std::string &path, std::string_view data, mode_t mode = 0644);

// Creates the folder with all missing parents (mode 0755 unless given). When made is given, every folder
// this call created is appended to it, parents first (also those made before a failure).
Status createDirs(const std::string &path, mode_t mode = 0755, std::vector<std::string> *made = nullptr);

// Removes a file, or a folder with everything in it, never following symbolic links. Missing is fine.
Status removeAll(const std::string &path);

// Renames from over to; the error reads "rename FROM TO: text".
Status renamePath(const std::string &from, const std::string &to);
