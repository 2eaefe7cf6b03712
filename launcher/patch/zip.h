// Zip archives over libzip: reading entries by index in central-directory order and streaming their data
// in chunks, and writing archives whose entry data is pulled from files or memory when the archive is
// finished. Entry names and sizes read here are untrusted: callers clean names and never allocate by a
// declared size.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

struct zip;
struct zip_file;

enum class ZipMethod { Store, Deflate };

struct ZipEntryInfo {
    std::string name;   // as stored, with "/" between folders
    uint64_t size = 0;  // uncompressed size as declared by the directory
    uint64_t compressedSize = 0;
    uint16_t method = 0;    // 0 stored, 8 Deflate, others unsupported by the reader
    std::time_t mtime = 0;  // modification time, as the reader converts the entry's DOS date and time
    bool isDir = false;     // the name ends in "/"
};

// One entry opened for reading. A damaged entry is reported by read(), for Deflate data often only on the
// last read (through the entry's CRC): consumers write to a temporary name until read() returned 0.
class ZipEntryReader {
public:
    ZipEntryReader() = default;
    ZipEntryReader(ZipEntryReader &&o) noexcept : f_(std::exchange(o.f_, nullptr)) {}
    ZipEntryReader &operator=(ZipEntryReader &&o) noexcept;
    ~ZipEntryReader();

    // Reads up to buf.size() bytes; 0 at the end of the entry.
    Result<size_t> read(std::span<char> buf);
    Status close();

private:
    friend class ZipReader;
    explicit ZipEntryReader(zip_file *f) : f_(f) {}
    zip_file *f_ = nullptr;
};

// An archive opened for reading; closed when destroyed.
class ZipReader {
public:
    ZipReader() = default;
    ZipReader(ZipReader &&o) noexcept : z_(std::exchange(o.z_, nullptr)) {}
    ZipReader &operator=(ZipReader &&o) noexcept;
    ~ZipReader();

    // Fails with the reader's own text, e.g. "Not a zip archive" (no path in it).
    static Result<ZipReader> open(const std::string &path);

    uint64_t count() const;
    Result<ZipEntryInfo> entry(uint64_t index) const;
    // The entry's name only (cheaper than entry()); empty when it cannot be read.
    std::string name(uint64_t index) const;
    // The first entry in directory order whose name is exactly `name`.
    std::optional<uint64_t> findFirst(std::string_view name) const;
    Result<ZipEntryReader> openEntry(uint64_t index) const;

private:
    explicit ZipReader(zip *z) : z_(z) {}
    zip *z_ = nullptr;
};

// Data of an entry being written, pulled by the writer when the archive is finished.
class ZipSource {
public:
    virtual ~ZipSource() = default;
    // Called before the first read; may be called again after close() to read everything once more.
    virtual Status open() = 0;
    // Fills up to buf.size() bytes; 0 at the end.
    virtual Result<size_t> read(std::span<char> buf) = 0;
    virtual void close() {}
    // The number of bytes read() will deliver, when known in advance.
    virtual std::optional<uint64_t> size() const { return std::nullopt; }
};

// A source streaming a file in chunks; it fails when the file no longer has the size it had when added.
std::unique_ptr<ZipSource> fileZipSource(std::string path, uint64_t size);
std::unique_ptr<ZipSource> memoryZipSource(std::string data);

// An archive being written. Nothing reaches the output path before finish(), which writes the whole
// archive under a temporary sibling name and renames it into place.
class ZipWriter {
public:
    ZipWriter(ZipWriter &&) noexcept;
    ZipWriter &operator=(ZipWriter &&) noexcept;
    ~ZipWriter();  // discards an unfinished archive

    static Result<ZipWriter> create(const std::string &path);

    // Adds an entry. mtime std::nullopt writes no modification time (the zero DOS date and time).
    Status add(std::string_view name, std::unique_ptr<ZipSource> source, ZipMethod method,
               std::optional<std::time_t> mtime);
    Status addFile(std::string_view name, const std::string &path, ZipMethod method,
                   std::optional<std::time_t> mtime);
    Status addData(std::string_view name, std::string data, ZipMethod method,
                   std::optional<std::time_t> mtime);

    // Writes the archive (entries in the order added) and closes it. A source's own error (a file that
    // cannot be read, or changed while packed) is returned as it is; any other failure reads
    // "write <path>: <reason>".
    Status finish();

private:
    struct Impl;
    explicit ZipWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The text of a libzip error code, e.g. "Not a zip archive".
std::string zipErrorText(int code);
