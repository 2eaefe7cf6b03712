/*
 * Works on paths purely as text and never asks the file system, so symbolic links are not
 * resolved. splitRoot separates the root from the rest, and cleanPath rebuilds a normal form from
 * the two. joinPath, cleanRelative, parentDir and isWithin build on that form, while baseName,
 * splitPath and fileAddress take the text as given.
 */
#include "base/paths.h"

#include "base/fold.h"

namespace {

bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A path split into its root and the rest. Posix roots: "/" or none. Windows roots: "C:\" (drive and
// separator), "C:" (a drive's current folder), "\\server\share\" (a network share) and "\" (the current
// drive's top); written with "\".
struct Rooted {
    std::string root;
    // A view into the text given to splitRoot, valid only while that text lives; root is a copy
    // because its separators may be rewritten.
    std::string_view rest;
    bool absolute = false;  // the root alone says where the path is
};

Rooted splitRoot(std::string_view p, PathStyle style) {
    auto sep = [&](char c) { return isPathSeparator(c, style); };
    Rooted r;
    if (style == PathStyle::Posix) {
        if (!p.empty() && p.front() == '/') {
            r.root = "/";
            r.absolute = true;
        }
        // The separator stays in rest: "/a" gives root "/" and rest "/a". Callers must cope with
        // it, as cleanPath does by skipping empty elements.
        r.rest = p;
        return r;
    }
    if (p.size() >= 2 && isAsciiLetter(p[0]) && p[1] == ':') {
        r.root = std::string(p.substr(0, 2));
        p.remove_prefix(2);
        if (!p.empty() && sep(p.front())) {
            r.root.push_back('\\');
            r.absolute = true;
        }
        r.rest = p;
        return r;
    }
    if (p.size() >= 2 && sep(p[0]) && sep(p[1])) {
        // "\\server\share": both names belong to the root.
        size_t i = 2, parts = 0;
        std::string root = "\\\\";
        // Takes the server and share names, skipping repeated separators: "\\srv\share\x" gives
        // root "\\srv\share\" and rest "x".
        while (parts < 2 && i < p.size()) {
            size_t j = i;
            while (j < p.size() && !sep(p[j]))
                ++j;
            if (j > i) {
                root.append(p.substr(i, j - i));
                root.push_back('\\');
                ++parts;
            }
            i = j + 1;
        }
        if (parts == 2) {
            r.root = root;
            // When the share name ends the text, i is one past the end, where substr would throw.
            r.rest = i < p.size() ? p.substr(i) : std::string_view();
            r.absolute = true;
            return r;
        }
        // "\\server" alone: a top with a name, as "\server".
    }
    // Rooted but not absolute, since the place still depends on the current drive.
    if (!p.empty() && sep(p.front())) r.root = "\\";
    r.rest = p;
    return r;
}

}  // namespace

char pathSeparator(PathStyle style) {
    return style == PathStyle::Windows ? '\\' : '/';
}

bool isPathSeparator(char c, PathStyle style) {
    return c == '/' || (style == PathStyle::Windows && c == '\\');
}

std::string cleanPath(std::string_view p, PathStyle style) {
    if (p.empty()) return ".";
    Rooted r = splitRoot(p, style);
    // False for a bare drive, so "C:..\x" keeps its ".." while "C:\..\x" becomes "C:\x".
    const bool rooted = !r.root.empty() && isPathSeparator(r.root.back(), style);
    std::vector<std::string_view> parts;
    std::string_view rest = r.rest;
    size_t i = 0;
    while (i < rest.size()) {
        size_t j = i;
        while (j < rest.size() && !isPathSeparator(rest[j], style))
            ++j;
        std::string_view e = rest.substr(i, j - i);
        i = j + 1;
        if (e.empty() || e == ".") continue;
        if (e == "..") {
            // A kept ".." must not be cancelled by the next one: "a/../../b" becomes "../b". Below
            // a root there is nothing higher, so the element is dropped.
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!rooted)
                parts.push_back(e);
            continue;
        }
        parts.push_back(e);
    }
    std::string out = r.root;
    const char s = pathSeparator(style);
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out.push_back(s);
        out.append(parts[k]);
    }
    return out.empty() ? "." : out;
}

std::string joinPath(std::string_view dir, std::string_view rel, PathStyle style) {
    // Otherwise the added separator would come first and turn a relative "x" into a rooted path.
    if (dir.empty()) return cleanPath(rel, style);
    std::string s(dir);
    s.push_back(pathSeparator(style));
    s.append(rel);  // a drive name at its start stays an element of dir: "C:x" is no root here
    return cleanPath(s, style);
}

std::string cleanRelative(std::string_view rel, PathStyle style) {
    if (rel.empty()) return {};
    // Refused on both systems: what either system would read as rooted or as a drive, and ".." spelled
    // with either separator.
    if (isPathSeparator(rel.front(), PathStyle::Windows)) return {};
    if (rel.size() >= 2 && isAsciiLetter(rel[0]) && rel[1] == ':') return {};
    // Cleaning by Windows rules exposes climbs that Posix takes for a plain name: "a\..\..\b"
    // becomes "..\b" and is refused. The value returned is cleaned in the caller's style.
    std::string both = cleanPath(rel, PathStyle::Windows);
    if (both == "." || both == ".." || both.starts_with("..\\")) return {};
    std::string c = cleanPath(rel, style);
    if (c == "." || c == ".." || c.starts_with("../") || c.starts_with("..\\")) return {};
    return c;
}

bool isAbsolutePath(std::string_view p, PathStyle style) {
    return splitRoot(p, style).absolute;
}

std::string parentDir(std::string_view p, PathStyle style) {
    std::string c = cleanPath(p, style);
    Rooted r = splitRoot(c, style);
    // Cut by the root's length, because splitRoot's rest may still begin with the separator.
    std::string_view rest = std::string_view(c).substr(r.root.size());
    if (rest.empty()) return r.root.empty() ? "." : r.root;
    size_t k = rest.find_last_of(style == PathStyle::Windows ? "\\/" : "/");
    if (k == std::string_view::npos) return r.root.empty() ? "." : r.root;
    return r.root + std::string(rest.substr(0, k));
}

std::string baseName(std::string_view p, PathStyle style) {
    if (p.empty()) return ".";
    Rooted r = splitRoot(p, style);
    std::string_view rest = p.substr(p.size() - r.rest.size());
    // Trailing separators do not count: "a/b/" gives "b". As the path is not cleaned, "a/.." gives
    // "..".
    while (!rest.empty() && isPathSeparator(rest.back(), style))
        rest.remove_suffix(1);
    if (rest.empty()) return r.root.empty() ? std::string(p) : r.root;
    size_t k = rest.size();
    while (k > 0 && !isPathSeparator(rest[k - 1], style))
        --k;
    return std::string(rest.substr(k));
}

std::vector<std::string> splitPath(std::string_view p, PathStyle style) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i <= p.size()) {
        size_t j = i;
        while (j < p.size() && !isPathSeparator(p[j], style))
            ++j;
        if (j > i) out.emplace_back(p.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

bool isWithin(std::string_view dir, std::string_view path, PathStyle style) {
    std::string d = cleanPath(dir, style), q = cleanPath(path, style);
    if (style == PathStyle::Windows) {
        d = foldCase(d);
        q = foldCase(q);
    }
    if (d == q) return true;
    // A clean relative path carries no "." prefix to compare, so anything relative that does not
    // climb out is inside. The root test also rejects "C:x" and "\x", which are not absolute.
    if (d == ".")
        return !isAbsolutePath(q, style) && splitRoot(q, style).root.empty() && q != ".." &&
               !q.starts_with("../") && !q.starts_with("..\\");
    const char s = pathSeparator(style);
    if (!d.empty() && d.back() == s) return q.starts_with(d);  // a root: "/", "C:\", "\\server\share\"
    // The separator check keeps "/ab" from counting as inside "/a".
    return q.size() > d.size() && q.starts_with(d) && q[d.size()] == s;
}

std::string fileAddress(std::string_view path, PathStyle style) {
    if (!isAbsolutePath(path, style)) return {};
    std::string address = "file://";
    std::string_view rest = path;
    if (style == PathStyle::Windows) {
        if (rest.size() >= 2 && isPathSeparator(rest[0], style) && isPathSeparator(rest[1], style)) {
            rest.remove_prefix(2);  // a network share: its server becomes the address's host
        } else {
            address += '/';
            address += rest.substr(0, 2);  // the drive, "C:"
            rest.remove_prefix(2);
        }
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Escapes byte by byte, high four bits first: a space (0x20) becomes "%20", and a two-byte
    // UTF-8 letter becomes two escapes.
    for (char ch : rest) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (isPathSeparator(ch, style)) {
            address += '/';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                   c == '.' || c == '_' || c == '~') {
            address += ch;
        } else {
            address += '%';
            address += kHex[c >> 4];
            address += kHex[c & 15];
        }
    }
    return address;
}
