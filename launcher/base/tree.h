// Folder listings, and folder trees walked and emptied without following symbolic links: a link is
// counted and removed as itself, so nothing outside the tree is ever read or deleted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

// The names in dir (a link to a folder is followed) in ascending byte order, without "." and "..".
// Errors read "open DIR: system text" (with its errno) or "read DIR: system text".
Result<std::vector<std::string>> listFolder(const std::string &dir);

// The total size of every entry below dir that is not a folder; entries that cannot be read are skipped.
uint64_t treeBytes(const std::string &dir);

// Deletes every entry of dir, folders with everything in them, in listing order, stopping at the first
// failure ("remove PATH: system text"). dir itself stays. A dir that cannot be opened gives
// "open DIR: system text" with its errno (ENOENT when missing).
Status emptyFolder(const std::string &dir);
