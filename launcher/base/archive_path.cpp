#include "base/archive_path.h"

#include "base/paths.h"

static bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::optional<std::string> archiveRelativePath(std::string_view p) {
    std::string s(p);
    for (char &c : s)
        if (c == '\\') c = '/';
    if (s.size() >= 2 && isAsciiLetter(s[0]) && s[1] == ':') return std::nullopt;  // drive name
    if (s.starts_with("//")) return std::nullopt;                                  // network share
    std::string c = cleanPath(s);
    if (c.starts_with("/")) c = c.size() == 1 ? "." : c.substr(1);
    if (c == ".." || c.starts_with("../")) return std::nullopt;
    return c;
}
