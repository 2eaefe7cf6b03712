/*
 * Lists what is on disk as plain strings that a test can compare. listFiles and listTree share one
 * recursive walk that ignores errors and sorts its result, while entriesIn reads a single folder
 * and throws when it cannot.
 */
#include "support/file_tree.h"

#include <algorithm>
#include <stdexcept>

#include "platform/platform.h"

namespace {

// Folders get a trailing "/", so an entry "sub" is listed as "sub/" when withFolders is set and
// left out otherwise.
std::vector<std::string> listBelow(const std::string &dir, bool withFolders) {
    std::vector<std::string> out;
    (void)platform::walkTree(dir,
                             [&](const platform::TreeEntry &e) -> Result<bool> {
                                 bool folder = e.info.isDir;
                                 // A link counts as a folder when statPath says its target is one;
                                 // if statPath fails, a default FileInfo decides.
                                 if (e.info.isSymlink)
                                     folder = platform::statPath(e.path).value_or(platform::FileInfo{}).isDir;
                                 if (!folder || withFolders) out.push_back(e.rel + (folder ? "/" : ""));
                                 return true;
                             },
                             {.skipUnreadable = true});
    // Makes the result independent of the order of the walk.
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

// Gives dir joined with each name, in the order listFolder returns them.
std::vector<std::string> entriesIn(const std::string &dir) {
    auto names = platform::listFolder(dir);
    if (!names) throw std::runtime_error(names.error().message);
    std::vector<std::string> out;
    for (const std::string &name : *names)
        out.push_back(dir + "/" + name);
    return out;
}
