// The record of the game files an install put into "game/": the relative path, size and SHA-256 of
// each, with the disc image or folder they came from. Kept as "gamefiles.json" beside "installed.json",
// indented, written whole; Verify compares the files with it and Repair takes its source.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/progress.h"
#include "platform/platform.h"

inline constexpr std::string_view kGameFilesJson = "gamefiles.json";

struct GameFile {
    std::string Path;    // "path": below game/, "/"-separated, in the letter case of the source
    uint64_t Size = 0;   // "size"
    std::string SHA256;  // "sha256": 64 lower-case hexadecimal digits
};

struct GameFilesRecord {
    std::string Source;           // "source": the disc image or game folder the files came from
    std::vector<GameFile> Files;  // "files": ordered by path
};

std::string EncodeGameFiles(const GameFilesRecord &r);
// A record as written by EncodeGameFiles; an unsafe path, a size that is not a count or a digest that is
// not 64 hexadecimal digits makes the whole record invalid ("game files record: ...").
Result<GameFilesRecord> DecodeGameFiles(std::string_view text);

// The record of installDir: nothing when the install has none, an error when it cannot be read or is
// damaged.
Result<std::optional<GameFilesRecord>> ReadGameFiles(const std::string &installDir);
// Writes the record (its files sorted by path) whole, replacing the one before.
Status WriteGameFiles(const std::string &installDir, GameFilesRecord r);

// The record of the game files as they are in a disc image (every game file, nothing of the excluded
// system update folder) or in a game folder (every regular file below it, links to files followed),
// read once in order. The source must already be known to hold the game. bytes(n) hears of every chunk
// read; a raised cancel flag ends it with "cancelled".
Result<GameFilesRecord> DigestGameSource(const std::string &source, const CancelFlag &cancel,
                                         const std::function<void(uint64_t)> &bytes = {});
