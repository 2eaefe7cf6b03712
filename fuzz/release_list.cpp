// The release list answered by the service is outside input: decoding it must never crash or hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "release/releases.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto list = decodeReleaseList(std::string_view(reinterpret_cast<const char *>(data), size));
    if (list)
        for (const ServiceRelease &r : *list)
            (void)isPatchAssetName(r.info.AssetName);
    return 0;
}
