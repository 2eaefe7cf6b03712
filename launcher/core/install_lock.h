// One writer per install folder: every operation that writes into an install folder (installing the game
// or a patch, adding, saving or applying mods, the starter mods, saving the settings, preparing a launch,
// a shader cache run, the command-line install) holds the folder's lock while it writes. The lock is the
// kernel's, on the file ".launcher.lock" inside the folder (which exists only while held), so it reaches
// across processes and a killed launcher never leaves it taken.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "platform/platform.h"

inline constexpr const char *kInstallLockName = ".launcher.lock";
inline constexpr const char *kInstallFolderBusy = "another launcher is working on this install folder";

// Takes the lock of the existing install folder dir at once, or fails with kInstallFolderBusy when
// another writer holds it.
Result<platform::FolderLock> lockInstallFolder(const std::string &dir);
// The same lock as a claim that a shader cache build keeps until its game has ended.
Result<std::shared_ptr<void>> claimInstallFolder(const std::string &dir);
