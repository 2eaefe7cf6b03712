// Installing a patch package into an install folder: every file is streamed into ".staging" and verified
// against its size and SHA-256 before anything in the installation changes; each file it replaces is
// moved into a backup folder under ".backup"; the settings are merged and "installed.json" is written
// only when every file is in place.
#pragma once

#include <string>

#include "base/error.h"
#include "base/progress.h"
#include "patch/backup.h"
#include "patch/manifest.h"

// Whether the file at zipPath reads as a patch package this launcher can install (its manifest, and the
// launcher version it needs); answers the manifest. Nothing is written.
Result<PatchManifest> CheckPatchPackage(const std::string &zipPath);

// Installs the package at zipPath into installDir and returns its manifest as recorded (BuildDate filled
// with the local time when the package had none). The caller makes sure the game is not running. A
// raised cancel flag stops the installation with "cancelled" during the first pass (within a file too), or
// before the second; the second pass, once begun, always finishes, so the installation is never half
// old and half new. Over an installed record, that record is kept beside the backup of the files this
// installation replaces (patch/backup.h), before the first of them moves; a backup record of the new
// version itself (a restore's way forward) is removed just before "installed.json" is written. Killed at
// any step, every file is whole in its place, in the backup or in ".staging", and a rerun finishes.
Result<PatchManifest> ApplyPatch(const std::string &zipPath, const std::string &installDir,
                                 const ProgressFn &progress, const CancelFlag *cancel = nullptr,
                                 const StepHook &afterStep = {});
