// The Xbox disc image reader: finds the XDVDFS file system in an image file (at one of the usual
// partition bases), walks its directory tables and streams single files by position. Read only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "platform/platform.h"

inline constexpr uint32_t kXisoSectorSize = 2048;
// Where the game partition begins in the usual disc layouts, in the order they are tried; 0 serves
// images that hold the file system alone.
inline constexpr int64_t kXisoPartitionBases[] = {0xFD90000, 0x2080000, 0x18300000, 0};
// Deepest directory table read: the root is at depth 0.
inline constexpr int kXisoMaxDepth = 64;

// One file or directory of the image. Path components are joined with "/" in the stored letter case.
struct XEntry {
    std::string Path;
    uint32_t Sector = 0;  // first sector of the data, or of the directory's table
    uint32_t Size = 0;    // bytes of the data, or of the table
    bool Dir = false;
};

// A stream over exactly one entry's bytes, read by absolute position in the image (streams share no file
// offset). Valid only while its XISO is open and stays where it is.
class XStream {
public:
    XStream() = default;
    XStream(const platform::File &file, std::string image, std::string entryPath, int64_t start,
            uint32_t size)
        : file_(&file), image_(std::move(image)), entry_(std::move(entryPath)), start_(start), size_(size) {}

    // Reads up to buf.size() bytes, 0 at the end of the entry. An image that ends before the entry does
    // (it shrank after opening) gives the bytes it still has, then a read error.
    Result<size_t> read(std::span<char> buf);

    // For copies through the kernel: the image file, the absolute offset of the next byte and the
    // bytes left. advance() records bytes consumed by such a copy.
    const platform::File &file() const { return *file_; }
    int64_t offset() const { return start_ + int64_t(pos_); }
    uint64_t remaining() const { return size_ - pos_; }
    void advance(uint64_t n) { pos_ += n; }
    // The error for an image that ended early, as read() reports it.
    Error endOfImage() const;

private:
    const platform::File *file_ = nullptr;
    std::string image_;
    std::string entry_;
    int64_t start_ = 0;
    uint64_t size_ = 0;
    uint64_t pos_ = 0;
};

// An open image. Owned by the operation that opened it, which closes it on every path.
class XISO {
public:
    // Receives (path, sector, size, dir); a returned error ends the whole walk and is returned unchanged.
    using Visit = std::function<Status(const std::string &path, uint32_t sector, uint32_t size, bool dir)>;

    platform::File f;  // the image, read only
    int64_t size = 0;  // bytes of the image file
    int64_t base = 0;  // offset of the file system in the image file
    uint32_t rootSec = 0;
    uint32_t rootSize = 0;

    Status Close() { return f.close(); }

    // Walks one directory table in order (left subtree, entry, right subtree) and each subdirectory
    // right after its own entry. Damage inside a table prunes the tree silently; a table placed past the
    // end of the image, an unreadable table or nesting deeper than 64 levels fails the walk. The tables of
    // a sound image are disjoint, so a table whose bytes overlap one already read in this walk fails it
    // too: directories that point at each other's tables cannot make it run away, and each byte of the
    // image is read at most once per walk.
    Status walkDir(uint32_t sector, uint32_t tableSize, const std::string &path, int depth,
                   const Visit &visit) const;
    // The whole tree from the root.
    Status walk(const Visit &visit) const { return walkDir(rootSec, rootSize, "", 0, visit); }

    // A stream over the entry's bytes; fails when they reach past the end of the image.
    Result<XStream> Reader(const XEntry &entry) const;

    // The first entry whose path equals name without regard to letter case; walk errors only end the
    // search.
    std::pair<XEntry, bool> Find(std::string_view name) const;

private:
    // Byte ranges [start, end) of the tables read so far in one walk, by start.
    using TableRanges = std::map<int64_t, int64_t>;
    Status walkTable(uint32_t sector, uint32_t tableSize, const std::string &path, int depth,
                     const Visit &visit, TableRanges &read) const;
};

// Opens the image and locates the file system; system errors pass through unchanged.
Result<XISO> OpenXISO(const std::string &path);

// Whether a disc path lies in a folder that is never counted or extracted (the console's system update).
bool skipDisc(std::string_view path);
