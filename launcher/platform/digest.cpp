/*
 * Hashes a file from offset 0 in chunks of the caller's buffer until a read returns nothing, so
 * the size reported is the number of bytes hashed.
 */
#include "base/sha256.h"
#include "platform/platform.h"

namespace platform {

Result<FileDigest> digestFile(const File &file, std::span<char> buf,
                              const std::function<bool(size_t)> &chunk) {
    Sha256 h;
    FileDigest out;
    for (;;) {
        auto n = file.readAt(buf, int64_t(out.size));
        if (!n) return std::unexpected(n.error());
        // An empty buf would end here at once too, so buf must hold at least one byte.
        if (*n == 0) break;
        h.update(std::string_view(buf.data(), *n));
        out.size += *n;
        if (chunk && !chunk(*n)) return fail("cancelled");
    }
    out.sha256 = h.hex();
    return out;
}

}  // namespace platform
