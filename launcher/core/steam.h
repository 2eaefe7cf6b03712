// "Add to Steam" for the launcher's faces (the Play page, --add-to-steam, --remove-from-steam): the
// shortcut of steam/shortcuts.h made for this launcher's own program and the user's Steam folders.
#pragma once

#include <string>

#include "base/error.h"
#include "base/json.h"
#include "steam/shortcuts.h"

// The Steam folders of the user running the launcher; fails on a system whose Steam folders the launcher
// does not know ("adding the game to Steam is not supported on this system yet").
Result<SteamPlaces> userSteamPlaces();

// Adds the game in installDir (a full path) to every Steam user, or brings the shortcut up to date.
Result<SteamOutcome> AddToSteam(const std::string &installDir);
// Takes the shortcut out of every Steam user's library.
Result<SteamOutcome> RemoveFromSteam();
// Which Steam users have the shortcut, and whether Steam runs.
Result<SteamOutcome> SteamStatus();

// The page's form: "steam_running", "app_id", "users" (each "id", "file" and "change": "added",
// "updated", "removed", "present" or "absent").
ojson toJson(const SteamOutcome &o);
// One line for people: what was done, or that Steam must be closed first.
std::string describe(const SteamOutcome &o);
