/*
 * Turns backslashes into slashes before any check, so one set of tests covers both spellings.
 */
#include "base/archive_path.h"

#include "base/paths.h"

std::optional<std::string> archiveRelativePath(std::string_view p) {
    std::string s(p);
    for (char &c : s)
        if (c == '\\') c = '/';
    if (s.size() >= 2 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) && s[1] == ':')
        return std::nullopt;                       // drive name
    // Catches "\\host" too, whose backslashes are slashes by now.
    if (s.starts_with("//")) return std::nullopt;  // network share
    std::string c = cleanPath(s, PathStyle::Posix);
    if (c.starts_with("/")) c = c.size() == 1 ? "." : c.substr(1);
    // A name such as "..a" passes.
    if (c == ".." || c.starts_with("../")) return std::nullopt;
    return c;
}
