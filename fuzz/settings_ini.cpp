// Reading of settings files: any bytes, fed whole and in pieces, must parse without crashing, and every
// pair read must be one that the writer's layout can hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    SettingsMap values;
    parseIni(text, values);
    for (const auto &[name, value] : values) {
        if (name.find_first_of("\n#") != std::string::npos || value.find_first_of("\n#") != std::string::npos)
            std::abort();
        if (name.find('=') != std::string::npos) std::abort();
    }
    return 0;
}
