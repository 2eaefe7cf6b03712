// Fuzzes the VPK directory walk and the whole extraction: no crash, no allocation beyond what the file
// holds, and no file placed outside the mod folder. The extraction runs over the input in memory (the
// directory file, and its second half as part 0), so each run measures the reader, not the disk; what
// the files become on disk is PartFile's and the mod tests' concern.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/paths.h"
#include "mods/vpk.h"

namespace {

class MemoryPart final : public VPKPart {
public:
    explicit MemoryPart(std::string_view bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    Result<size_t> readAt(std::span<char> buf, uint64_t offset) const override {
        if (offset >= bytes_.size()) return size_t(0);
        size_t n = std::min(buf.size(), size_t(bytes_.size() - offset));
        std::memcpy(buf.data(), bytes_.data() + offset, n);
        return n;
    }

private:
    std::string_view bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view in(reinterpret_cast<const char *>(data), size);

    // The walk over the bytes as a tree: every accepted output path stays below the folder.
    (void)walkVPKTree(in, [&](const VPKEntry &e) -> Status {
        if (e.preload.data() < in.data() || e.preload.data() + e.preload.size() > in.data() + in.size())
            std::abort();
        if (auto rel = vpkOutputPath(e); rel && !isWithin("/mod", joinPath("/mod", *rel))) std::abort();
        return ok();
    });

    // The whole extraction, with a part 0 beside the directory file.
    MemoryPart dir(in), part0(in.substr(in.size() / 2));
    VPKIO io;
    io.dir = &dir;
    io.part = [&](uint16_t index) -> Result<const VPKPart *> {
        if (index != 0) return fail("VPK part {:03d} is missing", index);
        return &part0;
    };
    io.write = [&](const std::string &rel, std::string_view bytes) -> Status {
        if (rel.empty() || !isWithin("/mod", joinPath("/mod", rel)) || joinPath("/mod", rel) == "/mod")
            std::abort();                           // escaped the mod folder
        if (bytes.size() > 2 * size) std::abort();  // preload and data: each bounded by the input
        return ok();
    };
    (void)extractVPKFrom(io);
    return 0;
}
