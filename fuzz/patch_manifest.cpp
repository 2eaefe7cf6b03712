// Fuzzes the decoding of "patch.json": the bytes are the content of the manifest entry.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "patch/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    auto m = DecodeManifest(text);
    if (m) {
        // Whatever decodes must encode and decode back to the same record.
        auto back = DecodeManifest(EncodeManifest(*m));
        if (!back || back->Version != m->Version || back->Files.size() != m->Files.size()) __builtin_trap();
        for (const PatchFile &f : m->Files)
            (void)safeRel(f.Path);
    }
    return 0;
}
