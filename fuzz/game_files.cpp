// Fuzzes the decoding of the install's own records that are read back from disk: "gamefiles.json" (the
// record of the game files) and "verify.json" (the last verification). The bytes are the file's content.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "core/verify.h"
#include "disc/game_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    if (auto r = DecodeGameFiles(text)) {
        // Whatever decodes must encode and decode back to the same record.
        auto back = DecodeGameFiles(EncodeGameFiles(*r));
        if (!back || back->Source != r->Source || back->Files.size() != r->Files.size()) __builtin_trap();
        for (size_t i = 0; i < r->Files.size(); ++i)
            if (back->Files[i].Path != r->Files[i].Path || back->Files[i].SHA256 != r->Files[i].SHA256 ||
                back->Files[i].Size != r->Files[i].Size)
                __builtin_trap();
    }
    if (auto j = parseJson(text)) (void)verifyResultFromJson(*j);
    return 0;
}
