/*
 * Builds disc images for tests from a tree of nodes held in memory. The builder's calls only add
 * or mark nodes; nothing reaches the disk until write(). Planner then gives every folder table and
 * file its sectors, encodeTable turns a folder into its bytes as a binary tree of records, and
 * write() puts the pieces at their planned places. Planning is kept apart because a record stores
 * the sector and size of its target, which must be known before any table is encoded. Generated
 * file contents depend only on seed and position, so tests can recompute any range.
 */
#include "support/xiso_builder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "support/testutil.h"
#include "support/xex_builder.h"

namespace {

constexpr uint64_t kSector = 2048;
constexpr uint32_t kFirstSector = 33;  // right after the volume descriptor (sector 32)
constexpr char kMagic[] = "MICROSOFT*XBOX*MEDIA";

// Works for any nonzero step: 2049 becomes 4096 with a step of 2048, and 0 stays 0.
uint64_t alignUp(uint64_t v, uint64_t a) {
    return (v + a - 1) / a * a;
}

void putLe16(std::string &s, size_t at, uint16_t v) {
    s[at] = char(v);
    s[at + 1] = char(v >> 8);
}
void putLe32(std::string &s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + i] = char(v >> (8 * i));
}

uint64_t splitmix(uint64_t x) {
    uint64_t z = x + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The OR sets the lowest bit of each byte, so no generated byte is zero and a hole cannot pass for
// generated data. The shift keeps only the low 24 bits of the seed; seeds that agree in those give
// the same bytes.
uint64_t genWord(uint32_t seed, uint64_t w) {
    return splitmix((uint64_t(seed) << 40) ^ w) | 0x0101010101010101ull;
}

// Changes ASCII letters only, independent of the locale. It serves the sort order; names are
// stored in the case given.
std::string upper(std::string_view s) {
    std::string u(s);
    for (char &c : u)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return u;
}

// An image file written or read at any offset through the standard streams, so the builder runs on every
// system the tests do. Writing past the end leaves a hole, which the file systems keep sparse.
class ImageFile {
public:
    ImageFile(const std::string &path, std::ios::openmode mode) : path_(path) {
        // The path is UTF-8 on every system; the stream takes it in the system's own form.
        f_.open(
            std::filesystem::path(std::u8string(reinterpret_cast<const char8_t *>(path.data()), path.size())),
            mode | std::ios::binary);
        if (!f_) fault(mode & std::ios::trunc ? "create" : "open");
    }
    void writeAt(uint64_t at, const char *data, size_t n) {
        f_.seekp(std::streamoff(at));
        f_.write(data, std::streamsize(n));
        if (!f_) fault("write");
    }
    void readAt(uint64_t at, char *data, size_t n) {
        f_.seekg(std::streamoff(at));
        f_.read(data, std::streamsize(n));
        if (!f_) fault("read");
    }
    // Closing explicitly reports a failed flush, which the stream's destructor would swallow.
    void close() {
        f_.close();
        if (!f_) fault("close");
    }

private:
    [[noreturn]] void fault(const char *op) const {
        throw std::runtime_error(std::string(op) + " " + path_ + ": " + std::strerror(errno));
    }
    std::string path_;
    std::fstream f_;
};

}  // namespace

// One file or folder. For generated files and holes the size comes from genSize and data stays
// empty; the flags on the last line damage the entry or its table on purpose.
struct XisoBuilder::Node {
    std::string name;
    bool dir = false;
    std::string data;
    bool gen = false;
    bool hole = false;
    uint64_t genSize = 0;
    uint32_t seed = 0;
    std::vector<std::unique_ptr<Node>> kids;
    TreeShape shape = TreeShape::Balanced;
    bool cycle = false, emptySlot = false, pastEnd = false;

    uint64_t dataSize() const { return gen || hole ? genSize : data.size(); }
};

namespace {

struct Place {
    // Stays 0 for empty files and empty folders, which occupy no sector.
    uint32_t sector = 0;
    uint64_t bytes = 0;     // table or data bytes actually written
    uint32_t recorded = 0;  // the size stored in the parent's record (or the descriptor)
};

// The layout of an image: where each table and each file goes, and the final image size.
struct Layout {
    // Keyed by node address. Each node is held by its own unique_ptr, so the addresses stay valid
    // while a plan is in use.
    std::unordered_map<const void *, Place> at;
    std::unordered_map<const void *, std::vector<const void *>> sorted;
    uint64_t finalSize = 0;
};

}  // namespace

// base is the byte offset of the volume inside the image file; sector numbers count from there.
XisoBuilder::XisoBuilder(int64_t base) : root_(std::make_unique<Node>()), base_(base) {
    root_->dir = true;
}
// Defaulted here, where Node is complete, because destroying the unique_ptr to it needs the full
// type.
XisoBuilder::~XisoBuilder() = default;
XisoBuilder::XisoBuilder(XisoBuilder &&) noexcept = default;
XisoBuilder &XisoBuilder::operator=(XisoBuilder &&) noexcept = default;

// Walks the path one component at a time, matching names exactly, including case. Empty components
// are skipped, so "" is the root and "a//b" equals "a/b". With create, missing components become
// folders; without it they throw.
XisoBuilder::Node &XisoBuilder::node(const std::string &path, bool create) {
    Node *cur = root_.get();
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string comp = path.substr(i, j - i);
        i = j + 1;
        if (comp.empty()) continue;
        Node *next = nullptr;
        // The search does not stop at a match, so among equal names the one added last is found.
        for (auto &k : cur->kids)
            if (k->name == comp) next = k.get();
        if (!next) {
            if (!create) throw std::runtime_error("no entry " + path + " in the image being built");
            auto n = std::make_unique<Node>();
            n->name = comp;
            n->dir = true;
            next = n.get();
            cur->kids.push_back(std::move(n));
        }
        cur = next;
    }
    return *cur;
}

// "bin/a.dll" splits into "bin" and "a.dll"; a path without a slash lies in the root.
static std::pair<std::string, std::string> splitLast(const std::string &path) {
    auto k = path.rfind('/');
    if (k == std::string::npos) return {"", path};
    return {path.substr(0, k), path.substr(k + 1)};
}

XisoBuilder &XisoBuilder::file(const std::string &path, std::string data) {
    auto [dir, name] = splitLast(path);
    return rawEntry(dir, name, std::move(data));
}

XisoBuilder &XisoBuilder::generated(const std::string &path, uint64_t size, uint32_t seed) {
    auto [dir, name] = splitLast(path);
    rawEntry(dir, name, {});
    // rawEntry has just appended the node, so back() is the new one even when the folder already
    // holds that name.
    Node &n = *node(dir, true).kids.back();
    n.gen = true;
    n.genSize = size;
    n.seed = seed;
    return *this;
}

XisoBuilder &XisoBuilder::hole(const std::string &path, uint64_t size) {
    auto [dir, name] = splitLast(path);
    rawEntry(dir, name, {});
    Node &n = *node(dir, true).kids.back();
    n.hole = true;
    n.genSize = size;
    return *this;
}

XisoBuilder &XisoBuilder::dir(const std::string &path) {
    node(path, true);
    return *this;
}

// Appends without checking the name, so duplicates and names containing a slash can be put into an
// image. Missing parent folders are created.
XisoBuilder &XisoBuilder::rawEntry(const std::string &dir, std::string name, std::string data, bool isDir) {
    auto n = std::make_unique<Node>();
    n->name = std::move(name);
    n->dir = isDir;
    n->data = std::move(data);
    node(dir, true).kids.push_back(std::move(n));
    return *this;
}

// This and the three setters after it need an existing entry, so they must come after the call
// that adds it.
XisoBuilder &XisoBuilder::shape(const std::string &dir, TreeShape s) {
    node(dir, false).shape = s;
    return *this;
}
XisoBuilder &XisoBuilder::cycle(const std::string &dir) {
    node(dir, false).cycle = true;
    return *this;
}
XisoBuilder &XisoBuilder::emptySlot(const std::string &dir) {
    node(dir, false).emptySlot = true;
    return *this;
}
XisoBuilder &XisoBuilder::pastEnd(const std::string &path) {
    node(path, false).pastEnd = true;
    return *this;
}
XisoBuilder &XisoBuilder::padTo(uint64_t bytes) {
    padTo_ = bytes;
    return *this;
}

namespace {

// 14 fixed bytes plus the name, rounded up to 4 because subtree links count in 4-byte units: "a"
// takes 16 bytes, "default.xex" takes 28.
size_t recordLen(const std::string &name) {
    return size_t(alignUp(14 + name.size(), 4));
}

// Places every table, then every file, after the descriptor; then the recorded sizes.

template <class Node>
struct Planner {
    int64_t base;
    uint64_t padTo;
    Layout lay;
    // The next free sector, advanced by tables() and files() and counted from base.
    uint32_t next = kFirstSector;

    static size_t tableBytes(const Node &d) {
        if (d.kids.empty()) return 0;
        size_t end = 0;
        for (auto &k : d.kids)
            end += recordLen(k->name);
        // Leaves room for a record with the longest possible name, so the slot the extra link
        // points to still lies inside the table.
        if (d.emptySlot) end += 14 + 255 + 1;
        return size_t(alignUp(end, kSector));
    }

    void tables(const Node &d) {
        std::vector<const void *> order;
        for (auto &k : d.kids)
            order.push_back(k.get());
        // Being stable, the sort keeps names that differ only in case in the order they were
        // added.
        std::stable_sort(order.begin(), order.end(), [](const void *a, const void *b) {
            return upper(static_cast<const Node *>(a)->name) < upper(static_cast<const Node *>(b)->name);
        });
        lay.sorted[&d] = order;
        Place p;
        p.bytes = tableBytes(d);
        if (p.bytes) {
            // A folder takes its sectors before its subfolders do, so a root that has entries
            // lands at sector 33.
            p.sector = next;
            next += uint32_t(p.bytes / kSector);
        }
        lay.at[&d] = p;
        for (auto &k : d.kids)
            if (k->dir) tables(*k);
    }

    // Files follow in the order they were added, not in sorted order, after all the tables.
    void files(const Node &d) {
        for (auto &k : d.kids) {
            if (k->dir) {
                files(*k);
                continue;
            }
            Place p;
            p.bytes = k->dataSize();
            if (p.bytes) {
                p.sector = next;
                next += uint32_t(alignUp(p.bytes, kSector) / kSector);
            }
            lay.at[k.get()] = p;
        }
    }

    void recorded(const Node &n) {
        Place &p = lay.at[&n];
        uint64_t v = p.bytes;
        // Makes the entry end exactly one byte beyond the image. With base 0, sector 40 (byte
        // 81920) and an image of 83968 bytes, the recorded size is 2049.
        if (n.pastEnd) v = lay.finalSize - (uint64_t(base) + uint64_t(p.sector) * kSector) + 1;
        // The size field has 32 bits, so larger entries are refused instead of wrapping.
        if (v > 0xFFFFFFFFull) throw std::runtime_error("entry too large for the image being built");
        p.recorded = uint32_t(v);
        for (auto &k : n.kids)
            recorded(*k);
    }

    // The order matters: tables come before files on the disc, the final size needs both, and
    // recorded() needs the final size. padTo counts from the start of the file, base included.
    void run(const Node &root) {
        tables(root);
        files(root);
        lay.finalSize = std::max<uint64_t>(uint64_t(base) + uint64_t(next) * kSector, padTo);
        recorded(root);
    }
};

// Encodes one folder's table. Positions and links are worked out first, since a record may link to
// one placed after it. Links are byte offsets divided by 4, and 0 means no subtree, so the tree's
// root has to sit at offset 0.
template <class Node>
std::string encodeTable(const Node &d, const Layout &lay) {
    const auto &order = lay.sorted.at(&d);
    const size_t n = order.size();
    const uint64_t total = lay.at.at(&d).bytes;
    if (n == 0) return {};
    auto nodeAt = [&](size_t i) -> const Node & { return *static_cast<const Node *>(order[i]); };
    std::vector<size_t> pos(n);
    std::vector<uint32_t> left(n, 0), right(n, 0);
    size_t cur = 0;
    switch (d.shape) {
        case TreeShape::Balanced: {
            // Places the middle entry, then its left half, then its right half, and returns the
            // link to it. For "a" and "b" the middle is index 0: "a" goes to offset 0 and "b" to
            // 16, so the right link of "a" is 4.
            std::function<uint32_t(ptrdiff_t, ptrdiff_t)> place = [&](ptrdiff_t lo,
                                                                      ptrdiff_t hi) -> uint32_t {
                if (lo > hi) return 0;
                ptrdiff_t mid = (lo + hi) / 2;
                pos[mid] = cur;
                cur += recordLen(nodeAt(mid).name);
                left[mid] = place(lo, mid - 1);
                right[mid] = place(mid + 1, hi);
                return uint32_t(pos[mid] / 4);
            };
            place(0, ptrdiff_t(n) - 1);
            break;
        }
        case TreeShape::RightChain:
            // Ascending order, each record linking right to the next, which makes the tree as deep
            // as the folder has entries.
            for (size_t i = 0; i < n; ++i) {
                pos[i] = cur;
                cur += recordLen(nodeAt(i).name);
            }
            for (size_t i = 0; i + 1 < n; ++i)
                right[i] = uint32_t(pos[i + 1] / 4);
            break;
        case TreeShape::LeftChain:
            // Descending order, so the last name is the root at offset 0 and each record links
            // left to the name before it.
            for (size_t i = n; i-- > 0;) {
                pos[i] = cur;
                cur += recordLen(nodeAt(i).name);
            }
            for (size_t i = 1; i < n; ++i)
                left[i] = uint32_t(pos[i - 1] / 4);
            break;
    }
    // Links are stored in 16 bits, so a wrapped one would silently point at the wrong record. The
    // highest accepted offset is 0xFFFE * 4 = 262136 bytes.
    for (size_t p : pos)
        if (p / 4 > 0xFFFE) throw std::runtime_error("directory table too large for 16-bit subtree offsets");
    const size_t recordsEnd = cur;
    if (d.cycle) {
        if (n < 2) throw std::runtime_error("a cycle needs two entries");
        uint32_t target = uint32_t(pos[0] / 4);
        // When the first name sits at offset 0, a link to it would read as no subtree, so the last
        // entry links to itself instead.
        right[n - 1] = target ? target : uint32_t(pos[n - 1] / 4);
    }
    // Points just past the last record, into bytes that keep the 0xFF fill. It uses the same link
    // as cycle and replaces it when both are set.
    if (d.emptySlot) right[n - 1] = uint32_t(recordsEnd / 4);

    std::string t(total, '\xFF');
    for (size_t i = 0; i < n; ++i) {
        const Node &k = nodeAt(i);
        const Place &pl = lay.at.at(&k);
        size_t p = pos[i];
        putLe16(t, p, uint16_t(left[i]));
        putLe16(t, p + 2, uint16_t(right[i]));
        putLe32(t, p + 4, pl.sector);
        putLe32(t, p + 8, pl.recorded);
        t[p + 12] = char(k.dir ? 0x10 : 0x20);
        // The length is stored in a single byte, so it holds names of up to 255 characters.
        t[p + 13] = char(uint8_t(k.name.size()));
        std::memcpy(t.data() + p + 14, k.name.data(), k.name.size());
        // Padding up to the next 4-byte boundary is zero within a record.
        for (size_t z = p + 14 + k.name.size(); z < p + recordLen(k.name); ++z)
            t[z] = 0;
    }
    return t;
}

}  // namespace

// Runs the same plan as write() without touching the disk, so both agree on the size.
uint64_t XisoBuilder::imageSize() const {
    Planner<Node> pl{base_, padTo_, {}};
    pl.run(*root_);
    return pl.lay.finalSize;
}

void XisoBuilder::write(const std::string &imagePath) const {
    Planner<Node> pl{base_, padTo_, {}};
    pl.run(*root_);
    const Layout &lay = pl.lay;

    ImageFile out(imagePath, std::ios::out | std::ios::trunc);
    // The last byte first: the image has its full size, and whatever is not written stays a hole.
    if (lay.finalSize > 0) out.writeAt(lay.finalSize - 1, "", 1);

    const uint64_t base = uint64_t(base_);
    // The descriptor fills sector 32, at byte 0x10000 from base. The magic stands at its start and
    // again at 0x7EC, its last 20 bytes; between them are the root table's sector and size.
    std::string desc(kSector, '\0');
    std::memcpy(desc.data(), kMagic, 20);
    const Place &rootPlace = lay.at.at(root_.get());
    putLe32(desc, 20, rootPlace.sector);
    putLe32(desc, 24, rootPlace.recorded);
    std::memcpy(desc.data() + 0x7EC, kMagic, 20);
    out.writeAt(base + 0x10000, desc.data(), desc.size());

    std::vector<char> buf;
    std::function<void(const Node &)> emit = [&](const Node &d) {
        std::string t = encodeTable(d, lay);
        // kSector is 64 bits wide, so the product does not overflow for places beyond 4 GiB.
        if (!t.empty()) out.writeAt(base + lay.at.at(&d).sector * kSector, t.data(), t.size());
        for (auto &k : d.kids) {
            if (k->dir) {
                emit(*k);
                continue;
            }
            const uint64_t at = base + lay.at.at(k.get()).sector * kSector;
            // Nothing is written here: the file was truncated on opening, so the range reads as
            // zeros.
            if (k->hole) continue;
            if (!k->gen) {
                out.writeAt(at, k->data.data(), k->data.size());
                continue;
            }
            // Generates 4 MiB at a time, so a large file does not have to fit in memory; 48 MiB
            // takes 12 rounds.
            buf.resize(4 << 20);
            for (uint64_t off = 0; off < k->genSize; off += buf.size()) {
                size_t n = size_t(std::min<uint64_t>(buf.size(), k->genSize - off));
                fillGenerated(k->seed, off, buf.data(), n);
                out.writeAt(at + off, buf.data(), n);
            }
        }
    };
    emit(*root_);
    out.close();
}

// Any range can be filled on its own and matches the same range of a longer fill. With offset 5
// and n 12, bytes 5 to 7 are written singly, 8 to 15 as one word, and 16 singly.
void fillGenerated(uint32_t seed, uint64_t offset, char *out, size_t n) {
    size_t i = 0;
    while (i < n) {
        uint64_t pos = offset + i;
        uint64_t w = genWord(seed, pos / 8);
        if (pos % 8 == 0 && n - i >= 8) {
            std::memcpy(out + i, &w, 8);  // little-endian: byte k of the word is byte pos + k
            i += 8;
            continue;
        }
        out[i++] = char(uint8_t(w >> (8 * (pos % 8))));
    }
}

std::string generatedBytes(uint32_t seed, uint64_t offset, size_t n) {
    std::string s(n, '\0');
    fillGenerated(seed, offset, s.data(), n);
    return s;
}

void patchBytes(const std::string &path, uint64_t offset, std::string_view bytes) {
    // Opening for both reading and writing keeps the existing content; output alone would truncate
    // the image.
    ImageFile f(path, std::ios::in | std::ios::out);
    f.writeAt(offset, bytes.data(), bytes.size());
    f.close();
}

void writeSharedTableImage(const std::string &path, uint64_t padTo) {
    // Each name takes a 16-byte record, and the default balanced shape puts "a" at offset 0 and
    // "b" at 16; the patches below rely on that.
    XisoBuilder(0).file("a", "a").file("b", "b").padTo(padTo).write(path);
    // The root table's sector and size from the volume descriptor.
    char root[8];
    ImageFile(path, std::ios::in).readAt(0x10000 + 20, root, sizeof root);
    uint32_t sector =
        uint8_t(root[0]) | uint8_t(root[1]) << 8 | uint8_t(root[2]) << 16 | uint32_t(uint8_t(root[3])) << 24;
    // "a" is the record at the root of the tree, "b" its right subtree 16 bytes on: sector, size and the
    // folder attribute of both become the root table's.
    std::string folder(root, sizeof root);
    folder += '\x10';
    // Writing starts 4 bytes into the record, after its two links, and covers 9 bytes, so links,
    // name length and name survive. Both entries then lead back to the root table.
    for (uint64_t record : {0, 16})
        patchBytes(path, uint64_t(sector) * 2048 + record + 4, folder);
}

std::string gameInfoText() {
    return "\"GameInfo\"\n{\n\tgame\t\"Marrowfall\"\n\tFileSystem\n\t{\n\t\tSearchPaths\n\t\t{\n"
           "\t\t\tGame\t\t\t\tmarrowfall\n\t\t}\n\t}\n}\n";
}

// Returns the builder unwritten, so a test can add entries or damage first. The image is padded to
// 64 MiB, base included.
XisoBuilder gameImage(int64_t base, uint32_t titleId) {
    XisoBuilder b(base);
    b.file("default.xex", buildXex({.titleId = titleId}))
        .file("bin/engine_360.dll", "engine")
        .file("bin/tier0_360.dll", "tier0")
        .file("marrowfall/bin/client_360.dll", "client")
        .file("marrowfall/bin/server_360.dll", "server")
        .file("marrowfall/zip0.360.zip", "zip0")
        .file("marrowfall/gameinfo.xtx", gameInfoText())
        .padTo(67108864);
    return b;
}

// Holds the same files and contents as gameImage(); a change to one list belongs in the other too.
void writeGameFolder(const std::string &dir, uint32_t titleId) {
    writeText(dir + "/default.xex", buildXex({.titleId = titleId}));
    writeText(dir + "/bin/engine_360.dll", "engine");
    writeText(dir + "/bin/tier0_360.dll", "tier0");
    writeText(dir + "/marrowfall/bin/client_360.dll", "client");
    writeText(dir + "/marrowfall/bin/server_360.dll", "server");
    writeText(dir + "/marrowfall/zip0.360.zip", "zip0");
    writeText(dir + "/marrowfall/gameinfo.xtx", gameInfoText());
}

// Returns the sum of the file contents, without tables or sector padding.
uint64_t addExtractionBenchFiles(XisoBuilder &b) {
    constexpr uint64_t kLargeSize = 48ull << 20;
    uint64_t total = 0;
    for (int i = 0; i < kBenchLargeFiles; ++i) {
        b.generated(fmt::format("marrowfall/large{:02}.360.zip", i), kLargeSize, uint32_t(i + 1));
        total += kLargeSize;
    }
    for (int i = 0; i < kBenchSmallFiles; ++i) {
        // The product is reduced before 1024 is added, so sizes run from 1024 to 66559 bytes: i =
        // 0 gives 1024, i = 1 gives 8943 and i = 9 gives 6759.
        const uint64_t size = 1024 + uint64_t(i) * 7919 % (64 * 1024);
        // Fifty files share a folder, so i = 120 becomes set02/m0120.vtf. Seeds start at 1000 to
        // stay apart from those of the large files, as long as there are fewer than 1000 of these.
        b.generated(fmt::format("marrowfall/materials/set{:02}/m{:04}.vtf", i / 50, i), size,
                    uint32_t(1000 + i));
        total += size;
    }
    return total;
}

// Adds 20000 one-byte files in 1000 folders. Each file still takes a whole sector, so the image
// needs about 41 MB for the files alone.
void addManyFiles(XisoBuilder &b) {
    for (int d = 0; d < 1000; ++d)
        for (int f = 0; f < 20; ++f)
            b.file(fmt::format("maps/area{:04}/part{:02}.dat", d, f), "x");
}
