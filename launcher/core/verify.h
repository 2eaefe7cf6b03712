// Verifying an installation: every game file against the record made at install ("gamefiles.json") and
// every patch file against "installed.json", read once each, with the files that are missing, changed
// or extra. An install without a record gets one from its first verification against the disc image or
// game folder it came from. The last result is kept as "verify.json" in the install folder.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/progress.h"
#include "disc/game_files.h"
#include "patch/manifest.h"

inline constexpr std::string_view kVerifyJson = "verify.json";

struct VerifyResult {
    std::string Checked;               // "checked": when, RFC 3339 local time
    uint64_t Files = 0;                // "files": files the records list
    uint64_t Bytes = 0;                // "bytes": bytes they hold
    bool RecordMade = false;           // "record_made": the game files' record was made by this run
    std::vector<std::string> Missing;  // "missing": paths below the install folder, "/"-separated
    std::vector<std::string> Changed;  // "changed": another size or another digest
    std::vector<std::string> Extra;    // "extra": files in game/ no record lists (the game's own, often)
    // Intact: nothing missing or changed. Extra files are reported, not counted as damage: the game
    // writes its own files below game/ as it runs.
    bool intact() const { return Missing.empty() && Changed.empty(); }
};
ojson toJson(const VerifyResult &r);
Result<VerifyResult> verifyResultFromJson(const json &j);

// What a verification reads. source is the disc image or game folder to make the record from when the
// install has none (the configured image, or one the player picked); it is checked to hold the game.
struct VerifyRequest {
    std::string installDir;
    std::string source;
    unsigned workers = 0;  // files read at once; 0: one per processor, at most 4
};

// Verifies; reports "Verifying game files" progress (bytes done and total) at most every 120 ms and
// stops with "cancelled" once cancel is raised. The result is also written to "verify.json".
Result<VerifyResult> VerifyInstall(const VerifyRequest &req, const CancelFlag &cancel,
                                   const ProgressFn &progress);

// The last result written by VerifyInstall, if any.
std::optional<VerifyResult> LastVerifyResult(const std::string &installDir);
// Writes a result as VerifyInstall keeps it (whole, replacing the one before).
Status KeepVerifyResult(const std::string &installDir, const VerifyResult &r);

// One file an install must hold, by its path below the install folder, and where it comes from: a game
// file (GamePath, its path in the record) or a patch file (PatchPath, its path in the manifest).
struct ExpectedFile {
    std::string Rel;
    uint64_t Size = 0;
    std::string SHA256;  // compared without regard to letter case (a manifest may spell it either way)
    std::string GamePath;
    std::string PatchPath;
};
struct ExpectedFiles {
    std::map<std::string, ExpectedFile> files;
    // Files the launcher rewrites itself (the live search path file once its backup exists): never
    // compared, never extra.
    std::set<std::string> launcherOwn;
};
// The game files of the record, then the patch's files over them where the patch replaced one.
ExpectedFiles expectedFiles(const std::string &installDir, const GameFilesRecord &record,
                            const std::optional<PatchManifest> &patch);
// Whether the file at path holds exactly what e says (read whole when its size is right).
Result<bool> holdsExpected(const std::string &path, const ExpectedFile &e, std::span<char> buf,
                           const std::function<bool(size_t)> &chunk = {});
