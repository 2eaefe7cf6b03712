// Fuzzes the PC texture conversion: no crash, no allocation beyond what the file holds, and every
// converted texture carries the console header and no more image data than the input held.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mods/vtf360.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view in(reinterpret_cast<const char *>(data), size);
    auto out = ConvertVTF(in);
    if (out) {
        if (out->size() < kVtfxHeaderSize || out->compare(0, 4, "VTFX") != 0) std::abort();
        if (out->size() - kVtfxHeaderSize > size) std::abort();
    }
    return 0;
}
