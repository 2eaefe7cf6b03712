/*
 * Fills a fixed buffer from the caller's byte source and follows one entry of the header's table
 * to the record that holds the title ID. The in-memory overload wraps its bytes as such a source,
 * so both share one parser and its bounds checks.
 */
#include "disc/xex.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/byte_order.h"

namespace {

constexpr size_t kExamined = 16384;
constexpr uint32_t kExecutionInfoKey = 0x00040006;

}  // namespace

Result<uint32_t> XexTitleID(const ReadFn &read) {
    std::array<char, kExamined> head;
    size_t n = 0;
    // A read may give fewer bytes than asked, so only 0 counts as the end.
    while (n < head.size()) {
        auto got = read(std::span<char>(head.data() + n, head.size() - n));
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        n += *got;
    }
    if (n < 24 || std::memcmp(head.data(), "XEX2", 4) != 0)
        return fail("default.xex is not an XEX2 executable");

    const uint64_t count = be32(head.data() + 20);
    // The entry list ends where the bytes read end; 64-bit arithmetic keeps large counts and offsets exact.
    for (uint64_t i = 0; i < count && n >= 32 + 8 * i; ++i) {
        if (be32(head.data() + 24 + 8 * i) != kExecutionInfoKey) continue;
        uint64_t off = be32(head.data() + 28 + 8 * i);
        // The whole 16-byte record must have been read: with off at 256, n must reach 272, and the
        // ID is taken from byte 268.
        if (n < off + 16) return fail("XEX execution info out of range");
        return be32(head.data() + off + 12);
    }
    return fail("XEX has no execution info");
}

Result<uint32_t> XexTitleID(std::string_view bytes) {
    return XexTitleID([&](std::span<char> buf) -> Result<size_t> {
        size_t k = std::min(buf.size(), bytes.size());
        std::memcpy(buf.data(), bytes.data(), k);
        bytes.remove_prefix(k);
        return k;
    });
}
