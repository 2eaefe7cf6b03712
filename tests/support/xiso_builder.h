// Writes XDVDFS disc images for tests and benchmarks: any partition base, sparse padding to any size,
// generated file data for large fixtures, and controlled damage (cycles, empty slots, bad names,
// degenerate trees, tables or files past the end of the image). Also the Marrowfall fixtures: a game
// image and a game folder holding the required files and a default.xex with a chosen title ID.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// How the entries of one directory table are linked (the in-order result is the name order for all).
enum class TreeShape {
    Balanced,    // the usual: the middle name at the root of each subtree
    RightChain,  // every entry is the right subtree of the one before (degenerate)
    LeftChain,   // every entry is the left subtree of the one after (degenerate)
};

class XisoBuilder {
public:
    explicit XisoBuilder(int64_t base = 0);
    ~XisoBuilder();
    XisoBuilder(XisoBuilder &&) noexcept;
    XisoBuilder &operator=(XisoBuilder &&) noexcept;

    // A file with these bytes; missing parent folders are added. Paths use "/".
    XisoBuilder &file(const std::string &path, std::string data);
    // A file of `size` bytes of generatedBytes(seed, ...), written in pieces (large fixtures).
    XisoBuilder &generated(const std::string &path, uint64_t size, uint32_t seed);
    // A file of `size` zero bytes that are never written: the image stays sparse (huge fixtures).
    XisoBuilder &hole(const std::string &path, uint64_t size);
    // An (empty) folder.
    XisoBuilder &dir(const std::string &path);
    // An entry in folder `dir` whose name is stored exactly as given: ".", "..", "a/b", "a\\b", zero bytes.
    XisoBuilder &rawEntry(const std::string &dir, std::string name, std::string data, bool isDir = false);

    // Damage and shapes of a folder's table ("" is the root).
    XisoBuilder &shape(const std::string &dir, TreeShape s);
    // The last entry in name order gets a right subtree pointing back at an entry already visited.
    XisoBuilder &cycle(const std::string &dir);
    // The last entry in name order gets a right subtree pointing at an empty slot (a 0xFF filler record
    // followed by more filler, so that a reader not honouring the slot would report garbage).
    XisoBuilder &emptySlot(const std::string &dir);
    // The entry (file or folder; "" for the root table) is recorded one byte longer than the image holds.
    XisoBuilder &pastEnd(const std::string &path);
    // The image file is at least this long; the padding is sparse.
    XisoBuilder &padTo(uint64_t bytes);

    // Writes the image; throws std::runtime_error on failure.
    void write(const std::string &imagePath) const;
    // The size of the image file that write() produces.
    uint64_t imageSize() const;

private:
    struct Node;
    std::unique_ptr<Node> root_;
    int64_t base_;
    uint64_t padTo_ = 0;
    Node &node(const std::string &path, bool create);
};

// Deterministic bytes that are never zero: byte i of the stream `seed` is generatedBytes(seed, i, 1).
std::string generatedBytes(uint32_t seed, uint64_t offset, size_t n);
void fillGenerated(uint32_t seed, uint64_t offset, char *out, size_t n);

// Overwrites bytes of an existing file in place (damage applied after writing).
void patchBytes(const std::string &path, uint64_t offset, std::string_view bytes);

// An image at base 0 whose root holds two folders "a" and "b" that both name the root table itself as
// their own, padded sparse to `padTo` bytes: a walk that followed them would double its work at every
// level down to the depth limit.
void writeSharedTableImage(const std::string &path, uint64_t padTo);

// The game's search path file as the disc has it.
std::string gameInfoText();
// Marrowfall's required files (small placeholder contents), the search path file that Launch rewrites,
// and a default.xex with `titleId`, padded to 64 MiB so that it passes the size test. Add more files
// before writing.
XisoBuilder gameImage(int64_t base = 0, uint32_t titleId = 0x454108D4);
// The benchmarks' images. The extraction one: 20 files of 48 MiB and 2,000 small ones (1 to 65 KiB) of
// non-zero data, about 1 GiB, added to b (under names no game image uses); gives their total size. The
// inspection one: 20,000 one-byte files in 1,000 folders.
constexpr int kBenchLargeFiles = 20, kBenchSmallFiles = 2000;
uint64_t addExtractionBenchFiles(XisoBuilder &b);
void addManyFiles(XisoBuilder &b);
// The same files in a folder on disk.
void writeGameFolder(const std::string &dir, uint32_t titleId = 0x454108D4);
