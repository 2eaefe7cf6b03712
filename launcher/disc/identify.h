// Game identification: whether a disc image (InspectISO) or a folder of files copied from one
// (ValidateGameFolder) holds Marrowfall, by its required files and the title ID of "default.xex".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

// Checked in this order; paths relative to the disc root.
inline constexpr std::string_view kRequiredGameFiles[] = {
    "default.xex",
    "bin/engine_360.dll",
    "bin/tier0_360.dll",
    "marrowfall/bin/client_360.dll",
    "marrowfall/bin/server_360.dll",
    "marrowfall/zip0.360.zip",
};
// Smaller files cannot be a game disc.
inline constexpr int64_t kMinImageBytes = 67108864;

// The description of an accepted image.
struct IsoInfo {
    std::string Path;         // the image path as passed in
    std::string SizeGB;       // image file size, "%.2f GB"
    int64_t Files = 0;        // game files (no directories, nothing of the excluded folders)
    std::string TotalGB;      // their total size, "%.2f GB"
    std::string TitleID;      // "%08X"
    std::string Partition;    // the partition base, "0x%X"
    uint64_t TotalBytes = 0;  // the game files' total size in bytes (not in the JSON form)
};

// The record as JSON, members in the order path, size_gb, files, total_gb, title_id, partition.
ojson isoInfoJson(const IsoInfo &info);

// Checks a disc image completely and describes it; the error text is meant for the user. No file stays
// open.
Result<IsoInfo> InspectISO(const std::string &path);

// Checks a folder of game files: the required files (letter case ignored) and the title ID.
Status ValidateGameFolder(const std::string &dir);

// The search path file of the game, which Launch rewrites (relative to the game folder).
inline constexpr std::string_view kGameInfoPath = "marrowfall/gameinfo.xtx";

// Whether the "game" folder of an installation holds every game file Launch needs: the required files,
// the title ID, and the search path file (or its first backup). The state's readiness and Launch both
// ask it, so they never disagree. A missing folder reads "the game files are not installed yet - open
// Install first"; anything else "game files are missing or incomplete (REASON) - run Install again from
// your disc image or game folder to repair them".
Status CheckInstalledGame(const std::string &installDir);

// The total size of the game files of a disc image (no folders, nothing of the excluded folders).
Result<uint64_t> GameFilesBytes(const std::string &image);
