/*
 * Assembles archive bytes in memory from entries a test adds, then writes them as a directory file
 * and numbered parts. add() appends data to a per-archive string and records where it landed;
 * addRaw() records whatever it is given. tree() regroups the entries each time it is called, and
 * directory() puts a header carrying the tree's size in front of it and the embedded data behind
 * it.
 */
#include "support/vpk_builder.h"

#include <algorithm>

#include "support/testutil.h"

namespace {
// Low byte first whatever the host's byte order: 0x1234 is stored as 34 12.
void put16(std::string &s, uint16_t v) {
    s.push_back(char(v));
    s.push_back(char(v >> 8));
}
void put32(std::string &s, uint32_t v) {
    put16(s, uint16_t(v));
    put16(s, uint16_t(v >> 16));
}
void putStr(std::string &s, const std::string &v) {
    s += v;
    s.push_back('\0');
}
}  // namespace

VpkBuilder &VpkBuilder::add(const std::string &ext, const std::string &dir, const std::string &name,
                            const std::string &data, const std::string &preload, uint16_t archive) {
    std::string &d = data_[archive];
    // The offset is the archive's size before appending: after 5 bytes in the same archive, the
    // next file starts at 5. The entry must therefore be recorded before the data is added.
    entries_.push_back({ext, dir, name, preload, archive, uint32_t(d.size()), uint32_t(data.size())});
    d += data;
    return *this;
}

VpkBuilder &VpkBuilder::addRaw(const std::string &ext, const std::string &dir, const std::string &name,
                               const std::string &preload, uint16_t archive, uint32_t offset,
                               uint32_t length) {
    entries_.push_back({ext, dir, name, preload, archive, offset, length});
    return *this;
}

// Three nested lists, each closed by an empty string, so an empty extension, folder or name would
// read as the end of its list. With no entries the tree is a single zero byte.
std::string VpkBuilder::tree() const {
    std::vector<std::string> exts;
    for (const auto &e : entries_)
        if (std::find(exts.begin(), exts.end(), e.ext) == exts.end()) exts.push_back(e.ext);
    std::string t;
    for (const auto &ext : exts) {
        putStr(t, ext);
        std::vector<std::string> dirs;
        for (const auto &e : entries_)
            if (e.ext == ext && std::find(dirs.begin(), dirs.end(), e.dir) == dirs.end())
                dirs.push_back(e.dir);
        for (const auto &dir : dirs) {
            putStr(t, dir);
            for (const auto &e : entries_) {
                if (e.ext != ext || e.dir != dir) continue;
                putStr(t, e.name);
                put32(t, 0xDEADBEEF);  // CRC, never checked
                put16(t, uint16_t(e.preload.size()));
                put16(t, e.archive);
                put32(t, e.offset);
                put32(t, e.length);
                // This end mark closes the fixed fields; the preload bytes follow it and are not
                // counted in the entry's length.
                put16(t, 0xFFFF);
                t += e.preload;
            }
            t.push_back('\0');
        }
        t.push_back('\0');
    }
    t.push_back('\0');
    return t;
}

std::string VpkBuilder::header(uint32_t treeSize) const {
    std::string h;
    put32(h, 0x55AA1234);
    put32(h, uint32_t(version_));
    put32(h, treeSize);
    // The header is 12 bytes in version 1 and 28 in version 2.
    if (version_ == 2) h.append(16, '\0');  // embedded data, checksum and signature sizes
    return h;
}

std::string VpkBuilder::directory() const {
    std::string t = tree();
    auto it = data_.find(kDirIndex);
    return header(uint32_t(t.size())) + t + (it == data_.end() ? "" : it->second);
}

std::string VpkBuilder::part(uint16_t n) const {
    auto it = data_.find(n);
    return it == data_.end() ? "" : it->second;
}

std::vector<uint16_t> VpkBuilder::parts() const {
    std::vector<uint16_t> out;
    // The map yields indices in ascending order. A part given only empty data is listed too, since
    // add() creates its slot.
    for (const auto &[n, d] : data_)
        if (n != kDirIndex) out.push_back(n);
    return out;
}

void VpkBuilder::write(const std::string &dirPath) const {
    writeText(dirPath, directory());
    std::string base = dirPath;
    // Removes the 8 characters of "_dir.vpk", so "pak01_dir.vpk" has "pak01_000.vpk" as part 0.
    if (base.ends_with("_dir.vpk")) base.resize(base.size() - 8);
    for (uint16_t n : parts()) {
        char suffix[16];
        snprintf(suffix, sizeof suffix, "_%03u.vpk", unsigned(n));
        writeText(base + suffix, part(n));
    }
}
