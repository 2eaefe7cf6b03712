#include "support/file_tree.h"

#include <algorithm>
#include <filesystem>

namespace {

std::vector<std::string> listBelow(const std::string &dir, bool withFolders) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const bool folder = it->is_directory(ec);
        if (folder && !withFolders) continue;
        out.push_back(std::filesystem::relative(it->path(), dir, ec).generic_string() + (folder ? "/" : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

std::vector<std::string> listFiles(const std::string &dir) {
    return listBelow(dir, false);
}

std::vector<std::string> listTree(const std::string &dir) {
    return listBelow(dir, true);
}

std::vector<std::string> entriesIn(const std::string &dir) {
    std::vector<std::string> out;
    for (auto &e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().string());
    return out;
}
