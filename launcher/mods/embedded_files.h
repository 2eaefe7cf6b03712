// Read-only files carried inside the executable, generated at build time from folders of real files
// (cmake/embed_files.cmake).
#pragma once

#include <span>

#include "base/embedded.h"

// The starter mods: launcher/mods/starter_mods, one folder per mod, sorted by path.
std::span<const EmbeddedFile> starterModFiles();
