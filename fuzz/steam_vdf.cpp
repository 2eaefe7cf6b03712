// Steam's shortcuts file as the launcher reads it before it adds or removes its shortcut. Whatever the
// bytes, reading must end with the file or a message; a file that was read must write back to exactly
// the bytes it came from (ended as Steam ends it), so the entries of other programs never change.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "steam/vdf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view input(reinterpret_cast<const char *>(data), size);
    auto file = vdf::parseShortcuts(input);
    if (!file) {
        if (file.error().message.empty()) std::abort();
        return 0;
    }
    if (input.empty()) return 0;
    std::string out = vdf::writeShortcuts(*file);
    // A file may lack the final end byte of its outer map; the writer always puts it.
    if (out != input && out != std::string(input) + char(vdf::kEnd)) std::abort();
    auto again = vdf::parseShortcuts(out);
    if (!again || vdf::writeShortcuts(*again) != out) std::abort();
    return 0;
}
