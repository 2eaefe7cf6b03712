// Lexical path handling for both systems' spellings. Paths from disc images, archives and manifests are
// untrusted: clean them here and join them with joinPath, never with a path type's operator/ (an absolute
// right-hand side would silently replace the folder).
//
// Every function takes the style of the paths it handles, by default the running system's:
//   Posix    "/" separates; "/" is the one root.
//   Windows  "\" and "/" both separate ("\" is written); roots are a drive ("C:\"), a network share
//            ("\\server\share\") or the current drive's "\"; letter case is ignored when paths are
//            compared (isWithin).
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class PathStyle { Posix, Windows };

// The running system's style (base/path_style_SYSTEM.cpp).
extern const PathStyle kNativePathStyle;

// The separator written between elements: '/' or '\'.
char pathSeparator(PathStyle style = kNativePathStyle);
bool isPathSeparator(char c, PathStyle style = kNativePathStyle);

// Lexical cleaning: collapses repeated separators, removes "." elements and resolves ".." against the
// element before it. A rooted path stays rooted ("/.." is "/", "C:\..\x" is "C:\x"); a relative one keeps
// leading "..". The empty path cleans to ".".
std::string cleanPath(std::string_view p, PathStyle style = kNativePathStyle);

// dir and rel concatenated with one separator, then cleaned. rel is taken as relative even when it
// starts with a separator; callers that must stay inside dir check with isWithin or cleanRelative.
std::string joinPath(std::string_view dir, std::string_view rel, PathStyle style = kNativePathStyle);

// Cleans a relative path from an archive or manifest; gives "" when it is rooted, names a drive ("C:x"),
// leaves its folder (begins with "..", also spelled with "\" on either system), or is empty after
// cleaning (".").
std::string cleanRelative(std::string_view rel, PathStyle style = kNativePathStyle);

// Whether the path names the same place from any current folder: "/x" (Posix); "C:\x" or
// "\\server\share\x" (Windows).
bool isAbsolutePath(std::string_view p, PathStyle style = kNativePathStyle);
// The folder part: "/a/b" -> "/a", "b" -> ".", "/" -> "/", "C:\a" -> "C:\".
std::string parentDir(std::string_view p, PathStyle style = kNativePathStyle);
// The last element: "/a/b" -> "b", "/" -> "/", "" -> ".", "C:\" -> "C:\".
std::string baseName(std::string_view p, PathStyle style = kNativePathStyle);
// Splits at the separators, dropping empty elements.
std::vector<std::string> splitPath(std::string_view p, PathStyle style = kNativePathStyle);
// Whether `path` is `dir` itself or lies below it, after cleaning both lexically (Windows: without
// regard to letter case).
bool isWithin(std::string_view dir, std::string_view path, PathStyle style = kNativePathStyle);
// The file:// address of an absolute path, every byte but letters, digits, "-._~" and the separators
// escaped, so the address names exactly that file: "/a b/p.html" -> "file:///a%20b/p.html",
// "C:\a b\p.html" -> "file:///C:/a%20b/p.html", "\\server\share\p.html" -> "file://server/share/p.html".
// Empty for a relative path.
std::string fileAddress(std::string_view path, PathStyle style = kNativePathStyle);
