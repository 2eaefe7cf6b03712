// Adding mods: the mod name rule (sanitizeModName) and unpacking a zip of loose files into a mod folder
// (unzipTo), with every entry kept inside the folder.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

// A mod folder name from any text: ASCII letters, digits, space, "_", ".", "-", "(" and ")" stay, every
// other character (code point; each byte of invalid UTF-8 counts as one) becomes one "_"; spaces are
// trimmed from both ends, an empty result becomes "mod", and the result is cut to 60 characters.
std::string sanitizeModName(std::string_view text);

// Unpacks every entry of the zip into destDir in directory order (a later entry of the same name
// replaces the earlier file). Refuses with "zip entry escapes the folder: %s" an entry that would leave
// the folder; "cannot open zip: %v" when the archive cannot be opened. Each file is written under
// NAME.part and renamed once its data passed the zip reader's checks.
Status unzipTo(const std::string &zipPath, const std::string &destDir);
