/*
 * Builds zip archives through ZipWriter, then edits the closed file's bytes to get repeated names
 * or damage. A repeated name is first written under a placeholder of equal length, and the real
 * name is put over it afterwards. The edits find their place by walking the central directory,
 * which must be intact and end in a 22-byte end record with no archive comment. The package
 * functions sit on top: files become a manifest and a list of entries, which go to writeZip.
 * Failures are thrown as std::runtime_error.
 */
#include "support/zip_builder.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "base/sha256.h"
#include "support/testutil.h"

namespace {

uint16_t get16(const std::string &b, size_t at) {
    if (at + 2 > b.size()) throw std::runtime_error("zip fixture: read past end");
    // Zip fields are little-endian: bytes 34 12 (hex) give 0x1234. The uint8_t casts keep a byte
    // of 0x80 or more from being sign-extended over the other half.
    return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}
uint32_t get32(const std::string &b, size_t at) {
    return get16(b, at) | uint32_t(get16(b, at + 2)) << 16;
}

struct CentralRecord {
    size_t at;  // offset of the central record
    std::string name;
    size_t localAt;  // offset of the local header
    uint32_t compressedSize;
};

std::vector<CentralRecord> centralRecords(const std::string &b) {
    if (b.size() < 22 || get32(b, b.size() - 22) != 0x06054b50)
        throw std::runtime_error("zip fixture: no EOCD");
    size_t eocd = b.size() - 22;
    // The end record holds the entry count at offset 10 and the central directory's start at
    // offset 16.
    uint16_t n = get16(b, eocd + 10);
    size_t at = get32(b, eocd + 16);
    std::vector<CentralRecord> out;
    for (uint16_t i = 0; i < n; ++i) {
        if (get32(b, at) != 0x02014b50) throw std::runtime_error("zip fixture: bad central record");
        uint16_t nameLen = get16(b, at + 28), extraLen = get16(b, at + 30), commentLen = get16(b, at + 32);
        out.push_back({at, b.substr(at + 46, nameLen), get32(b, at + 42), get32(b, at + 20)});
        // A record is 46 fixed bytes plus three variable fields: a 5-byte name with no extra field
        // or comment moves on by 51.
        at += 46 + nameLen + extraLen + commentLen;
    }
    return out;
}

// A name of the same length that no other entry uses; the real name is written over it afterwards.
std::string placeholder(const std::string &name, std::set<std::string> &used) {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    size_t width = std::min<size_t>(3, name.size());
    // k is written in base 36 over the last characters, lowest digit last: "a.txt" with k = 37
    // becomes "a.011". Names shorter than three characters have fewer candidates, and an empty
    // name has none and throws.
    for (unsigned k = 0; k < 36 * 36 * 36; ++k) {
        std::string c = name;
        unsigned v = k;
        for (size_t i = 0; i < width; ++i, v /= 36)
            c[c.size() - 1 - i] = kDigits[v % 36];
        // The insert is both the test for a free name and its reservation, so a third entry of the
        // same name gets another placeholder.
        if (used.insert(c).second) return c;
    }
    throw std::runtime_error("zip fixture: no placeholder for " + name);
}

}  // namespace

void writeZip(const std::string &path, const std::vector<ZipFixtureEntry> &entries) {
    // All real names are reserved before writing starts, so a placeholder cannot match an entry
    // that comes later in the list.
    std::set<std::string> used;
    for (const auto &e : entries)
        used.insert(e.name);
    std::set<std::string> seen;
    std::map<std::string, std::string> rename;  // placeholder -> real name
    auto zip = ZipWriter::create(path);
    if (!zip) throw std::runtime_error(zip.error().message);
    for (const auto &e : entries) {
        std::string name = e.name;
        if (!seen.insert(e.name).second) {
            name = placeholder(e.name, used);
            rename[name] = e.name;
        }
        if (auto s = zip->addData(name, e.data, e.method, 1700000000); !s)
            throw std::runtime_error(s.error().message);
    }
    if (auto s = zip->finish(); !s) throw std::runtime_error(s.error().message);
    if (rename.empty()) return;
    std::string b = readText(path);
    for (const CentralRecord &r : centralRecords(b)) {
        auto it = rename.find(r.name);
        if (it == rename.end()) continue;
        // The name stands in the central record and again in the local header, and both must
        // agree. As the lengths are equal, no offset or size field changes.
        std::memcpy(&b[r.at + 46], it->second.data(), it->second.size());
        std::memcpy(&b[r.localAt + 30], it->second.data(), it->second.size());
    }
    writeText(path, b);
}

void damageCentralDirectory(const std::string &zipPath) {
    std::string b = readText(zipPath);
    auto records = centralRecords(b);
    if (records.empty()) throw std::runtime_error("zip fixture: empty archive");
    // centralRecords throws on this archive from now on, so flipEntryByte has to be applied before
    // this damage.
    std::memset(&b[records[0].at], 'X', 4);
    writeText(zipPath, b);
}

void flipEntryByte(const std::string &zipPath, const std::string &name) {
    std::string b = readText(zipPath);
    for (const CentralRecord &r : centralRecords(b)) {
        if (r.name != name) continue;
        // The local header's own name and extra lengths are used, as its extra field may differ in
        // length from the central one.
        size_t data = r.localAt + 30 + get16(b, r.localAt + 26) + get16(b, r.localAt + 28);
        if (r.compressedSize == 0) throw std::runtime_error("zip fixture: empty entry " + name);
        // XOR with a non-zero value changes the byte whatever it was. A compressed size of 9 picks
        // index 4, and a size of 1 picks index 0.
        b[data + r.compressedSize / 2] ^= 0x55;
        writeText(zipPath, b);
        return;
    }
    throw std::runtime_error("zip fixture: no entry " + name);
}

std::string sha256Hex(const std::string &data) {
    Sha256 h;
    h.update(data);
    return h.hex();
}

PatchManifest manifestFor(const std::string &version, const std::vector<PackageFile> &files) {
    PatchManifest m;
    m.Name = "MRF PC Port";
    m.Version = version;
    for (const auto &f : files)
        m.Files.push_back({f.path, int64_t(f.data.size()), sha256Hex(f.data)});
    return m;
}

// The manifest is written as given and not checked against files, so a test can pass one that
// disagrees with them. The method applies to the files; patch.json is Deflate regardless.
void writePackage(const std::string &zipPath, const PatchManifest &m, const std::vector<PackageFile> &files,
                  ZipMethod method) {
    std::vector<ZipFixtureEntry> entries;
    for (const auto &f : files)
        entries.push_back({"files/" + f.path, f.data, method});
    entries.push_back({"patch.json", EncodeManifest(m), ZipMethod::Deflate});
    writeZip(zipPath, entries);
}

PatchManifest writePackage(const std::string &zipPath, const std::string &version,
                           const std::vector<PackageFile> &files) {
    PatchManifest m = manifestFor(version, files);
    writePackage(zipPath, m, files);
    return m;
}
