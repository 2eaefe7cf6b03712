// Adding mods: turning a folder, a VPK archive, a zip of loose files or any other file the player picked
// into a new mod folder with converted textures, first in the load order and enabled (AddMod); the mod
// name rule (sanitizeModName); unpacking a zip into a mod folder with every entry kept inside it (unzipTo).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/progress.h"

// Adds the folder or file at source as a new mod of the install folder and returns its name: the source's
// name (a file's without its last extension) through sanitizeModName, with " (2)", " (3)", ... added
// while that folder exists. A folder is copied, a ".vpk" unpacked, a ".zip" (not ".360.zip") unzipped,
// any other file copied into the new folder as it is; PC textures are then converted. Any failure there
// removes the new folder. A failed save of "mods.json" leaves the folder in place and returns the error.
// A raised cancel flag stops the adding between two files with "cancelled" (the new folder removed).
Result<std::string> AddMod(const std::string &installDir, const std::string &source,
                           const CancelFlag *cancel = nullptr);

// The characters a mod's name may hold: ASCII letters and digits, space and _ . - ( ).
bool isModNameChar(char c);
// A mod folder name from any text: ASCII letters, digits, space, "_", ".", "-", "(" and ")" stay, every
// other character (code point; each byte of invalid UTF-8 counts as one) becomes one "_"; spaces are
// trimmed from both ends, an empty result becomes "mod", and the result is cut to 60 characters.
std::string sanitizeModName(std::string_view text);

// Unpacks every entry of the zip into destDir in directory order (a later entry of the same name
// replaces the earlier file). Refuses with "zip entry escapes the folder: %s" an entry that would leave
// the folder; "cannot open zip: %v" when the archive cannot be opened. Each file is written under
// NAME.part and renamed once its data passed the zip reader's checks. A raised cancel flag stops it
// between two entries with "cancelled".
Status unzipTo(const std::string &zipPath, const std::string &destDir, const CancelFlag *cancel = nullptr);
