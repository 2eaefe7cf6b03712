// The title ID reader of XEX2 headers on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "disc/xex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    (void)XexTitleID(std::string_view(reinterpret_cast<const char *>(data), size));
    return 0;
}
