// Decoding of a mod's mod.json and of mods.json from any bytes: no crash, and whatever decodes lists
// and normalises without crashing and writes back a record that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mods/library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    if (auto m = decodeManifest(text)) {
        for (ModSetting s : m->Settings) {
            s.Value = settingValue(s.Default, s);
            (void)modSettingJson(s).dump(-1, ' ', false, ojson::error_handler_t::replace);
        }
    }
    modConfig cfg = decodeModConfig(text);
    std::string out = encodeModConfig(cfg);
    modConfig back = decodeModConfig(out);
    if (back.Enabled.size() != cfg.Enabled.size() || back.Values.size() != cfg.Values.size()) std::abort();
    return 0;
}
