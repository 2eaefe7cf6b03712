// Building a patch package from the folder the port was built in: choosing the files, digesting them and
// writing the zip with "patch.json" as its last entry.
#pragma once

#include <string>

#include "base/error.h"
#include "patch/manifest.h"

// Packs mrf.exe and the libraries at the top of buildDir (sorted by name in byte order), then its
// mrf_settings.ini as "mrf_settings.default.ini", into outPath. Every file is streamed; none is held whole
// in memory.
Result<PatchManifest> MakePatch(const std::string &buildDir, const std::string &version,
                                const std::string &notes, const std::string &outPath);
