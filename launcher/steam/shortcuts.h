// The game in the player's Steam library: a non-Steam shortcut in the "shortcuts.vdf" of every Steam user
// found ("userdata/<id>/config/" under the Steam folders), which starts the launcher's --play for an
// install folder, with the project's artwork in the user's grid folder ("config/grid/<app ID>...").
// Steam rewrites the file from its memory when it exits, so nothing is changed while Steam runs. Each file
// is backed up beside itself before it changes and replaced whole; entries of other programs keep their
// bytes; a file that cannot be read as a shortcuts file is never written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/embedded.h"
#include "base/error.h"

// The name the shortcut has in the library (part of its app ID).
inline constexpr std::string_view kSteamAppName = "Marrowfall";
// The copy of a shortcuts file as it was before the launcher's last change, beside it.
inline constexpr std::string_view kShortcutsBackupSuffix = ".mrf-launcher.bak";

// The "Exe" field of a shortcut to program: its path in double quotes, as Steam writes it.
std::string steamExeField(const std::string &program);
// The app ID Steam gives a non-Steam shortcut: the CRC-32 of the Exe field followed by the name, with
// the top bit set. The grid folder names its artwork after it.
uint32_t steamShortcutId(std::string_view exeField, std::string_view appName);
// The launch options: "--play" and the install folder in double quotes, with the characters a POSIX
// shell still reads inside them escaped by a backslash.
std::string steamLaunchOptions(const std::string &installDir);

// One artwork file of the grid folder: the name it is embedded under and its name for an app ID.
struct SteamArtwork {
    std::string embedded;  // "cover.png", ...
    std::string gridName;  // "<id>p.png", ...
};
// Cover (600x900, "<id>p.png"), wide capsule (920x430, "<id>.png"), hero (1920x620, "<id>_hero.png"),
// logo (transparent, "<id>_logo.png") and icon (256x256, "<id>_icon.png").
std::vector<SteamArtwork> steamArtwork(uint32_t appId);
// The artwork's images, rendered from the project's drawing at build time (cmake/steam_artwork.cmake).
std::span<const EmbeddedFile> steamArtworkFiles();

// What the shortcut needs: the launcher's program and the install folder it plays (full paths).
struct SteamShortcut {
    std::string program;
    std::string installDir;
};

// Whose Steam is meant: the folders to look in (platform::steamFolders) and the home folder that tells
// the user's own running Steam (platform::programRunning).
struct SteamPlaces {
    std::vector<std::string> folders;
    std::string home;
};

enum class SteamUserChange {
    Added,    // the shortcut was appended
    Updated,  // the shortcut already there was brought up to date
    Removed,  // the shortcut was taken out
    Present,  // the shortcut is there (a status, or nothing to update)
    Absent,   // the shortcut is not there (a status, or nothing to remove)
};

// One Steam user and what happened to its shortcuts file.
struct SteamUser {
    std::string id;    // its folder under "userdata"
    std::string file;  // its "shortcuts.vdf"
    SteamUserChange change = SteamUserChange::Absent;
};

struct SteamOutcome {
    bool steamRunning = false;  // Steam runs: nothing was read or changed
    uint32_t appId = 0;
    std::vector<SteamUser> users;
};

// Adds the shortcut to every Steam user, or brings the one already there (found by its app ID) up to
// date, and writes the artwork. Fails before anything is written when no Steam user is found, when the
// install folder holds no port, or when a user's shortcuts file cannot be read (naming it).
Result<SteamOutcome> AddSteamShortcut(const SteamPlaces &places, const SteamShortcut &shortcut);
// Takes the shortcut of program (found by its app ID) and its artwork out of every Steam user's files.
Result<SteamOutcome> RemoveSteamShortcut(const SteamPlaces &places, const std::string &program);
// Which Steam users have the shortcut of program (Present or Absent each); reads, never writes.
Result<SteamOutcome> SteamShortcutStatus(const SteamPlaces &places, const std::string &program);
