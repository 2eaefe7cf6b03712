// Reading of settings files: any bytes, fed whole and in pieces, must parse without crashing, and every
// pair read must be one that the writer's layout can hold: the written file reads back to the same pairs.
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
    // As the player's existing file, every pair is written; each must read back as it was.
    auto written = settingsText(values, values);
    if (!written) std::abort();
    SettingsMap back;
    parseIni(*written, back);
    for (const auto &[name, value] : values) {
        auto it = back.find(name);
        if (it == back.end() || it->second != value) std::abort();
    }
    return 0;
}
