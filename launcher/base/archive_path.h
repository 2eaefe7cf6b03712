// Paths named inside archives (VPK entries, zip entries) and how they map below the folder an archive is
// unpacked into. Such paths are untrusted: they may come from either system's conventions or be hostile.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The archive path as a clean relative path with "/" separators, or nothing when it would leave the
// folder. Both "/" and "\" separate elements (archives made on Windows use either); a leading separator
// is dropped, since it does not lead out of the folder. Refused: a drive name ("C:..."), a network share
// ("//host/..."), and anything that begins with ".." once cleaned. The folder itself comes back as ".".
std::optional<std::string> archiveRelativePath(std::string_view p);
