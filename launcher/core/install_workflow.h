// The one installation routine, used by the launcher window's Install job and the --install mode: the
// game files from a disc image or an extracted folder into "game", then a patch package, then a last
// check of the game folder, all under the install folder's lock. The faces differ only in where the
// package comes from and what they do between the steps. Also the download of a release's package.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/progress.h"
#include "core/records.h"
#include "patch/manifest.h"

// A leading "~" or "~/" of a path typed by the player stands for the home folder.
std::string expandHome(const std::string &path);
// The install folder of a request: trimmed, "~/" expanded, cleaned; empty ("choose an install location
// first") and relative paths ("the install location must be a full path, e.g. ...") are refused.
Result<std::string> installLocation(const std::string &requested);
// Whether the player may write where the install folder goes (the folder, or its nearest existing
// parent); the refusal names that folder and the fix.
Status checkWritable(const std::string &dir);

struct InstallSteps {
    std::string gameFolder;  // an extracted game folder; wins over the image when not empty
    std::string isoPath;     // the disc image
    std::string installDir;  // a full path; created when missing
    // Called once the game files are in place, before the patch step. May be empty.
    std::function<void()> gameFilesInPlace;
    // Obtains the patch package; empty: no patch step. Its failure ends the installation unchanged.
    std::function<Result<ObtainedPatch>(const ProgressFn &)> obtainPatch;
    // Called once the patch is installed, with its manifest as recorded. May be empty.
    std::function<void(const PatchManifest &)> patchInstalled;
    // Where each step reports; an empty one reports to runInstall's `report` (the window's Install job
    // gives each step its part of one whole-install progress).
    ProgressFn gameReport, obtainReport, patchReport;
};

// Runs the installation. cancel stops the game-file copy and the download at once (within a file too)
// and the patch installation before it replaces anything. A downloaded package is removed whatever the
// outcome.
Status runInstall(const InstallSteps &steps, const CancelFlag &cancel, const ProgressFn &report);

struct ReleaseInfo;
// Downloads the patch package of a release into a new private folder in the system's temporary folder,
// under the asset's plain file name, reporting "Downloading patch" progress. The clean-up removes the
// package and its folder; a failed or cancelled download leaves nothing behind.
Result<ObtainedPatch> downloadPatchAsset(const ReleaseInfo &release, const ProgressFn &report,
                                         const CancelFlag *cancel = nullptr);
// Plans the download and the installation steps of a whole-job progress by the size of a release's
// package, until the package's own files tell the installation's size.
void planReleasePackage(JobProgress &whole, size_t downloadStep, size_t patchStep,
                        const ReleaseInfo &release);
