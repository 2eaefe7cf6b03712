/*
 * Produces the header bytes of an executable: a fixed 24-byte start, a list of 8-byte key and
 * value pairs, and the execution-info record that the last pair points to.
 */
#include "support/xex_builder.h"

#include <algorithm>

namespace {

void putBe32(std::string &s, size_t at, uint32_t v) {
    // Grows the file on demand, so a record offset beyond the current end leaves zeros in between.
    if (s.size() < at + 4) s.resize(at + 4, '\0');
    s[at] = char(v >> 24);
    s[at + 1] = char(v >> 16);
    s[at + 2] = char(v >> 8);
    s[at + 3] = char(v);
}

}  // namespace

std::string buildXex(const XexHeader &h) {
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    for (uint32_t k : h.keysBefore)
        entries.push_back({k, 0});
    size_t listEnd = 24 + 8 * (entries.size() + (h.withExecutionInfo ? 1 : 0));
    // Rounds up to 16 bytes: with the default two entries the list ends at 40 and the record
    // starts at 48.
    uint32_t recordAt = h.executionInfoOffset ? h.executionInfoOffset : uint32_t((listEnd + 15) / 16 * 16);
    if (h.withExecutionInfo) entries.push_back({0x00040006, recordAt});

    std::string s = "XEX2";
    s.resize(24, '\0');
    putBe32(s, 4, 0x00000001);  // module flags
    // Only the stored count changes; the list itself keeps its real entries.
    putBe32(s, 20, h.countOverride >= 0 ? uint32_t(h.countOverride) : uint32_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        putBe32(s, 24 + 8 * i, entries[i].first);
        putBe32(s, 28 + 8 * i, entries[i].second);
    }
    if (h.withExecutionInfo) {
        putBe32(s, recordAt + 0, 0x00000000);   // media ID
        putBe32(s, recordAt + 4, 0x00000001);   // version
        putBe32(s, recordAt + 8, 0x00000001);   // base version
        putBe32(s, recordAt + 12, h.titleId);   // the title ID
        putBe32(s, recordAt + 16, 0x00000000);  // platform, type, disc numbers
    }
    // Padding only grows the file, so a small fileSize does not cut off the list or the record.
    if (s.size() < h.fileSize) s.resize(h.fileSize, '\0');
    return s;
}
