// Game paths in any letter case, over the folder listing (no system calls of its own).
#include <algorithm>

#include "base/fold.h"
#include "base/paths.h"
#include "platform/platform.h"

namespace platform {

namespace {

// root with as many leading components of rel as exist on disk, spelled as there; `rest` gets the
// components that matched nothing (empty when all did).
std::string matchFold(const std::string &root, std::string_view rel, std::string &rest) {
    std::string cur = root;
    const std::vector<std::string> parts = splitPath(rel);
    for (size_t k = 0; k < parts.size(); ++k) {
        const std::string &comp = parts[k];
        std::string exact = joinPath(cur, comp);
        if (comp != "." && comp != ".." && pathExists(exact)) {
            cur = exact;
            continue;
        }
        auto names = listFolder(cur);
        auto hit = names ? std::find_if(names->begin(), names->end(),
                                        [&](const std::string &n) { return equalFold(n, comp); })
                         : std::vector<std::string>::iterator();
        if (!names || hit == names->end()) {
            for (size_t r = k; r < parts.size(); ++r)
                rest = rest.empty() ? parts[r] : rest + "/" + parts[r];
            return cur;
        }
        cur = joinPath(cur, *hit);
    }
    return cur;
}

}  // namespace

std::string resolveFold(const std::string &root, std::string_view rel) {
    std::string rest;
    std::string found = matchFold(root, rel, rest);
    return rest.empty() && !splitPath(rel).empty() ? found : std::string();
}

std::string foldedPath(const std::string &root, std::string_view rel) {
    std::string rest;
    std::string found = matchFold(root, rel, rest);
    return rest.empty() ? found : joinPath(found, rest);
}

}  // namespace platform
