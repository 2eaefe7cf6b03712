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
    std::string Path;       // the image path as passed in
    std::string SizeGB;     // image file size, "%.2f GB"
    int64_t Files = 0;      // game files (no directories, nothing of the excluded folders)
    std::string TotalGB;    // their total size, "%.2f GB"
    std::string TitleID;    // "%08X"
    std::string Partition;  // the partition base, "0x%X"
};

// The record as JSON, members in the order path, size_gb, files, total_gb, title_id, partition.
ojson isoInfoJson(const IsoInfo &info);

// Checks a disc image completely and describes it; the error text is meant for the user. No file stays
// open.
Result<IsoInfo> InspectISO(const std::string &path);

// Checks a folder of game files: the required files (letter case ignored) and the title ID.
Status ValidateGameFolder(const std::string &dir);
