// Search-path injection and command building over any input: the first bytes choose mod names, a
// manifest and stored values, the rest is the gameinfo.xtx content. Whatever is accepted must be safe
// to write: every name quoted intact, every command one simple command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mods/apply.h"

namespace {

// Splits off the text up to the next separator (0xFF between the parts of the input).
std::string_view take(std::string_view &in, char separator = '\xff') {
    size_t k = in.find(separator);
    std::string_view part = in.substr(0, k);
    in.remove_prefix(k == std::string_view::npos ? in.size() : k + 1);
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view in(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> names;
    for (std::string_view list = take(in); !list.empty();)
        names.emplace_back(take(list, '\n'));
    std::string_view manifestText = take(in);
    ModValues stored;
    for (std::string_view pairs = take(in); !pairs.empty();) {
        std::string_view pair = take(pairs, '\n');
        size_t eq = pair.find('=');
        if (eq != std::string_view::npos) stored[std::string(pair.substr(0, eq))] = pair.substr(eq + 1);
    }
    std::string_view content = in;

    if (auto out = injectSearchPaths(content, names)) {
        for (const std::string &n : names)
            if (n.find_first_of("\"\r\n/\\") != std::string::npos) std::abort();
        if (!names.empty() && out->size() <= content.size()) std::abort();
    }
    if (auto manifest = decodeManifest(manifestText)) {
        if (auto cmds = modCommands(*manifest, stored)) {
            for (const std::string &c : *cmds)
                if (c.empty() || c.size() > 200 || c.find_first_of(";\"\r\n{}|#") != std::string::npos)
                    std::abort();
        }
    }
    return 0;
}
