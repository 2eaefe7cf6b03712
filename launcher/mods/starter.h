// The starter mods: seven small manifest-only mods carried inside the executable (the starter_mods
// folder beside this module, embedded at build time), installed into the mods folder where missing.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

// Copies each starter mod whose folder (its title through sanitizeModName) is not in the mods folder yet,
// appends it to the load order enabled, saves "mods.json" (also when nothing was installed) and returns
// the names installed, in the embedded folders' order. A mod already present, whatever it holds, is left
// as it is. A failed copy removes that mod's folder and returns at once, without saving "mods.json".
Result<std::vector<std::string>> InstallStarterMods(const std::string &installDir);
