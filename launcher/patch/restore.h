// Going back to the patch an installation replaced, from its backup (patch/backup.h), and forward again.
//
// The previous patch of an installed version C is the version V whose backup record says C replaced it.
// Restoring V checks, before anything changes, that each file V's record lists is either in place with
// V's size and digest (a file C did not change) or in ".backup/V" with them. It then writes C's record
// into ".backup/C" (replaced by V), moves C's files that V does not share into ".backup/C" beside it, moves
// V's files from ".backup/V" into place, marks V's backup record spent, writes "installed.json" (V's
// record) and removes the spent record. So ".backup/C" is then a backup of C replaced by V: restoring C
// goes forward again, without downloading. The player's settings file is left as it is.
//
// Killed at any step, no file is lost or half written: each of V's files is whole in its place or in
// ".backup/V", each of C's in its place or in ".backup/C", and "installed.json" names V only once all of
// V's files are in place. Running the same restore again picks up where it stopped: what is already in
// place is recognised by its digest. While a restore is unfinished, ".backup/C" holds C's record replaced
// by V with C still installed, which is how FindPreviousPatch tells it; the spent mark keeps the same
// pair of records, once V is installed, from reading as a restore of C under way.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/progress.h"
#include "patch/backup.h"
#include "patch/manifest.h"

struct PreviousPatch {
    std::string version;
    bool interrupted = false;  // a restore to it began and did not finish
};

// The patch the installation in installDir can go back to: the newest backup record replaced by the
// installed version, when every file it lists is at hand by its size, in place or in the backup (the
// digests are checked by RestorePatch). An unfinished restore is answered whatever the state of its files.
// Nothing when there is no installed record or no such backup.
std::optional<PreviousPatch> FindPreviousPatch(const std::string &installDir);

// Restores `version`, which must be the previous patch of the installation in installDir, and returns its
// record as now installed. The caller holds the install folder and makes sure the game is not running.
// Reports the check of the backup ("Checking patch V", by bytes) and the moves ("Restoring patch V").
// A raised cancel flag stops it with "cancelled" during the check; once files move, it runs to the end.
Result<PatchManifest> RestorePatch(const std::string &installDir, const std::string &version,
                                   const ProgressFn &progress, const CancelFlag *cancel = nullptr,
                                   const StepHook &afterStep = {});
