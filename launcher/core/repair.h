// Repairing an installation: the files the last verification found missing or changed, and only those,
// put back from where they came from. Game files come from the disc image or game folder the install
// recorded (or one the player picks, checked to hold the game), patch files from the installed patch's
// package (the release of that version, or a package file the player picks). Every file is written under
// its ".part" name, checked against its recorded size and SHA-256, and renamed over the damaged one, all
// under the install folder's lock: killed at any moment, each file is either the damaged one or the right
// one, and a rerun finishes the job.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/progress.h"
#include "core/records.h"

struct RepairRequest {
    std::string installDir;
    std::string source;     // the disc image or game folder; empty: the one the install recorded
    std::string patchFile;  // a patch package; empty: fetched for the installed version
};

// Obtains the package of the installed patch's version, for patch files to repair.
using FetchPatchPackage =
    std::function<Result<ObtainedPatch>(const std::string &version, const ProgressFn &)>;

struct RepairResult {
    std::vector<std::string> Repaired;  // paths below the install folder
};

// Repairs what the last verification ("verify.json") found missing or changed; files that are right again
// by now are left alone. The kept result then lists only what is still damaged. Fails, before anything is
// written, with "verify the files first" when there is no verification, and with a message that asks for
// the disc image or package again when the source is gone or does not hold the recorded files (a file of
// the source that differs from the record is refused without being put in place).
Result<RepairResult> RepairInstall(const RepairRequest &req, const FetchPatchPackage &fetch,
                                   const CancelFlag &cancel, const ProgressFn &progress);
