// Lexical path handling. Paths from disc images, archives and manifests are untrusted: clean them here
// and join them with joinPath, never with a path type's operator/ (an absolute right-hand side
// would silently replace the folder).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The separator of paths on disk.
inline constexpr char kPathSep = '/';

// Lexical cleaning: collapses repeated separators, removes "." elements and resolves ".." against the
// element before it. A rooted path stays rooted ("/.." is "/"); a relative one keeps leading "..".
// The empty path cleans to ".".
std::string cleanPath(std::string_view p);

// dir and rel concatenated with one separator, then cleaned. rel is taken as relative even when it
// starts with a separator; callers that must stay inside dir check with isWithin or cleanRelative.
std::string joinPath(std::string_view dir, std::string_view rel);

// Cleans a relative path from an archive or manifest; gives "" when it is absolute, leaves its
// folder (begins with ".."), or is empty after cleaning (".").
std::string cleanRelative(std::string_view rel);

bool isAbsolutePath(std::string_view p);
// The folder part: "/a/b" -> "/a", "b" -> ".", "/" -> "/".
std::string parentDir(std::string_view p);
// The last element: "/a/b" -> "b", "/" -> "/", "" -> ".".
std::string baseName(std::string_view p);
// Splits at '/', dropping empty elements.
std::vector<std::string> splitPath(std::string_view p);
// Whether `path` is `dir` itself or lies below it, after cleaning both lexically.
bool isWithin(std::string_view dir, std::string_view path);
