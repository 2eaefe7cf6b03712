#include "disc/xiso.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "base/byte_order.h"
#include "base/fold.h"
#include "base/format.h"

namespace {

constexpr int64_t kDescriptorOffset = 0x10000;  // sector 32 of the file system
constexpr char kMagic[] = "MICROSOFT*XBOX*MEDIA";
constexpr size_t kMagicLen = sizeof kMagic - 1;
constexpr uint16_t kNone = 0xFFFF;
constexpr size_t kRecordHead = 14;
// Subtree offsets are 16-bit counts of 4-byte units, so no record can start beyond 0xFFFE * 4; with its
// 14-byte head and a name of at most 255 bytes nothing past this many bytes of a table is reachable.
constexpr size_t kReachableTableBytes = 0xFFFEu * 4 + kRecordHead + 255;

bool reportedName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Error unexpectedEnd(const std::string &image) {
    return Error{fmt::format("read {}: unexpected end of file", image), {}, ErrorKind::OtherSystem};
}

}  // namespace

Error XStream::endOfImage() const {
    return unexpectedEnd(image_);
}

Result<size_t> XStream::read(std::span<char> buf) {
    size_t want = size_t(std::min<uint64_t>(buf.size(), remaining()));
    if (want == 0) return size_t(0);
    auto got = file_->readAt(buf.first(want), offset());
    if (!got) return std::unexpected(got.error());
    // The bytes that arrived first are given; the next call reports the end.
    if (*got == 0) return std::unexpected(endOfImage());
    pos_ += *got;
    return *got;
}

Result<XISO> OpenXISO(const std::string &path) {
    auto f = platform::File::openRead(path);
    if (!f) return std::unexpected(f.error());
    auto sz = f->size();
    if (!sz) return std::unexpected(sz.error());  // the File closes itself

    XISO iso;
    iso.size = *sz;
    for (int64_t base : kXisoPartitionBases) {
        if (iso.size < base + kDescriptorOffset + 32) continue;
        char d[32];
        auto n = f->readAt(d, base + kDescriptorOffset);
        if (!n || *n < sizeof d) continue;
        if (std::memcmp(d, kMagic, kMagicLen) != 0) continue;
        uint32_t sec = le32(d + 20), tableSize = le32(d + 24);
        if (tableSize == 0 || base + int64_t(sec) * kXisoSectorSize >= iso.size) continue;
        iso.base = base;
        iso.rootSec = sec;
        iso.rootSize = tableSize;
        iso.f = std::move(*f);
        return iso;
    }
    return fail("not an Xbox 360 disc image (no XDVDFS volume found)");
}

Status XISO::walkDir(uint32_t sector, uint32_t tableSize, const std::string &path, int depth,
                     const Visit &visit) const {
    TableRanges read;
    return walkTable(sector, tableSize, path, depth, visit, read);
}

Status XISO::walkTable(uint32_t sector, uint32_t tableSize, const std::string &path, int depth,
                       const Visit &visit, TableRanges &read) const {
    if (depth > kXisoMaxDepth) return fail("directory nesting too deep (corrupt image?)");
    if (tableSize == 0) return ok();
    const int64_t start = base + int64_t(sector) * kXisoSectorSize;
    if (start + int64_t(tableSize) > size)
        return fail("directory {} points past end of image (truncated or corrupt ISO)", quote(path));

    // Only the reachable part of the table is read, so the allocation stays small whatever the image says.
    std::string table(std::min<size_t>(tableSize, kReachableTableBytes), '\0');
    const int64_t end = start + int64_t(table.size());
    auto next = read.upper_bound(start);  // the first range starting after this table does
    if ((next != read.end() && next->first < end) ||
        (next != read.begin() && std::prev(next)->second > start))
        return fail("directory {} overlaps other directories (corrupt image?)", quote(path));
    read.emplace_hint(next, start, end);
    auto got = f.readAt(table, start);
    if (!got) return wrap(got.error(), "reading directory {}: {}", quote(path), got.error().message);
    if (*got < table.size()) {
        Error e = unexpectedEnd(f.path());
        return wrap(e, "reading directory {}: {}", quote(path), e.message);
    }

    // In-order walk with an explicit stack: a degenerate tree (every entry hanging off its neighbour)
    // must not nest calls. A "visit" item tests and expands the entry at unit offset k; a "report" item
    // reports the entry at byte position p once its left subtree is done.
    struct Item {
        bool report;
        uint32_t at;
    };
    std::vector<bool> visited(table.size() / 4 + 1);
    std::vector<Item> stack{{false, 0}};
    while (!stack.empty()) {
        Item it = stack.back();
        stack.pop_back();
        if (it.report) {
            const char *r = table.data() + it.at;
            std::string_view name(r + kRecordHead, uint8_t(r[13]));
            if (!reportedName(name)) continue;
            std::string child = path.empty() ? std::string(name) : path + "/" + std::string(name);
            uint32_t sec = le32(r + 4), sz = le32(r + 8);
            bool dir = (uint8_t(r[12]) & 0x10) != 0;
            if (auto s = visit(child, sec, sz, dir); !s) return s;
            if (dir) {
                if (auto s = walkTable(sec, sz, child, depth + 1, visit, read); !s) return s;
            }
            continue;
        }
        const uint32_t k = it.at;
        const size_t p = size_t(k) * 4;
        if (p + kRecordHead > tableSize || visited[k]) continue;
        visited[k] = true;
        const char *r = table.data() + p;
        uint16_t left = le16(r), right = le16(r + 2);
        if (left == kNone && right == kNone) continue;  // an empty slot
        if (p + kRecordHead + uint8_t(r[13]) > tableSize) continue;
        if (right != 0 && right != kNone) stack.push_back({false, right});
        stack.push_back({true, uint32_t(p)});
        if (left != 0 && left != kNone) stack.push_back({false, left});
    }
    return ok();
}

Result<XStream> XISO::Reader(const XEntry &entry) const {
    const int64_t start = base + int64_t(entry.Sector) * kXisoSectorSize;
    if (start + int64_t(entry.Size) > size)
        return fail("{} points past end of image (truncated ISO)", entry.Path);
    return XStream(f, f.path(), entry.Path, start, entry.Size);
}

std::pair<XEntry, bool> XISO::Find(std::string_view name) const {
    const std::string want = foldCase(name);
    XEntry found;
    bool hit = false;
    (void)walk([&](const std::string &p, uint32_t sec, uint32_t sz, bool dir) -> Status {
        if (foldCase(p) != want) return ok();
        found = XEntry{p, sec, sz, dir};
        hit = true;
        return fail("found");  // a private stop signal; the walk's result is ignored
    });
    if (!hit) return {XEntry{}, false};
    return {found, true};
}

bool skipDisc(std::string_view path) {
    static constexpr std::string_view kExcluded[] = {"$systemupdate"};
    std::string lower = toLowerAscii(path);
    for (std::string_view e : kExcluded) {
        if (lower == e || (lower.size() > e.size() && lower.starts_with(e) && lower[e.size()] == '/'))
            return true;
    }
    return false;
}
