// Mod application before each game start and shader cache build: the enabled mods' folders put on the
// game's search path in "game/marrowfall/gameinfo.xtx" (always rebuilt from its first backup,
// "gameinfo.xtx.orig"), and their console commands and launch options stored in the settings file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "mods/library.h"

inline constexpr const char *kGameInfoFile = "game/marrowfall/gameinfo.xtx";

// Whether a mod folder name may be written between quotes into gameinfo.xtx: 1 to 64 letters, digits,
// spaces, "_", ".", "-", "(" or ")", and neither "." nor "..".
bool isApplicableModName(std::string_view name);

// The content with one search path line per name inserted right after the SearchPaths block's opening
// brace, in the content's own line ending. No names: the content unchanged. A name that
// isApplicableModName refuses is an error.
Result<std::string> injectSearchPaths(std::string_view content, const std::vector<std::string> &names);

// The manifest's command templates filled in from the mod's stored setting values, each checked to be
// one simple console command.
Result<std::vector<std::string>> modCommands(const ModManifest &manifest, const ModValues &stored);

// Brings gameinfo.xtx and the two mod settings in line with the enabled mods; returns the applied names.
Result<std::vector<std::string>> ApplyMods(const std::string &installDir);
