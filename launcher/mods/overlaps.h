// Which mod wins each file: the game looks a file up along the search path, so when two enabled mods hold
// the same path (in any letter case) the one earlier in the load order is the one the game reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

// One mod's files as the game sees them: "/"-separated paths below the mod folder ("mod.json" left out).
struct ModFiles {
    std::string Name;
    std::vector<std::string> Files;
};

// What the load order does to one enabled mod.
struct ModOverlap {
    std::string Name;
    int64_t Files = 0;
    int64_t Overridden = 0;      // its files that a mod earlier in the order also holds: not read by the game
    int64_t Overrides = 0;       // its files that it is read for although a later mod also holds them
    bool AllOverridden = false;  // it has files and the game reads none of them from it
};

// One file a mod shares with other enabled mods.
struct SharedFile {
    std::string File;               // as the asked mod spells it
    std::string Winner;             // the mod the game reads it from
    std::vector<std::string> Mods;  // every enabled mod holding it, in load order
};

// The overlaps of the enabled mods given in load order (first = read first), one per mod, same order.
std::vector<ModOverlap> modOverlaps(const std::vector<ModFiles> &mods);
// The files of the mod `name` that other mods among `mods` also hold, in the mod's file order.
std::vector<SharedFile> sharedFiles(const std::vector<ModFiles> &mods, std::string_view name);

// The file lists of the named mods of an install folder, in the order given. Each name must be a mod
// folder there ("no mod named %q" otherwise); folders that cannot be read are left out of a list.
Result<std::vector<ModFiles>> readModFiles(const std::string &installDir,
                                           const std::vector<std::string> &names);

// The page's forms.
ojson modOverlapsJson(const std::vector<ModOverlap> &overlaps);
ojson sharedFilesJson(const std::vector<SharedFile> &files);
