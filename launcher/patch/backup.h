// The backups of replaced patches: ".backup/<version>" in an install folder holds the files of that version
// that a later installation replaced, under their paths, and beside them, under the record's own name
// "installed.json", the record that installation replaced, with the version that replaced it. A patch cannot
// own that name: "installed.json" at the top of an install folder is always the launcher's record.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "patch/manifest.h"

inline constexpr std::string_view kBackupDir = ".backup";

// A version as one plain folder name: its last path element, "unnamed" for none.
std::string BackupName(std::string_view version);
// The backup folder of a version: ".backup" joined with BackupName(version), so it always lies inside
// ".backup".
std::string BackupFolder(const std::string &installDir, std::string_view version);

// Whether a cleaned manifest path names the installed record ("installed.json" in any letter case).
bool IsRecordPath(std::string_view rel);

// A record kept beside a backup: the manifest that was installed, the version that replaced it, and
// whether its files have gone back into place (a restore that got as far as writing "installed.json").
struct BackupRecord {
    PatchManifest manifest;
    std::string replacedBy;
    bool spent = false;
};

// Writes the record of `replaced` into folder (made when missing), atomically, as "installed.json" with the
// members "replaced_by" and, when spent, "spent" after the manifest's own.
Status WriteBackupRecord(const std::string &folder, const PatchManifest &replaced,
                         std::string_view replacedBy, bool spent = false);
// The record kept in folder; nothing when it is missing, unreadable or invalid.
std::optional<BackupRecord> ReadBackupRecord(const std::string &folder);

// Called after each change an installation or a restore makes to the install folder (a file moved, a
// record written or removed). Tests stop the process there, at every step in turn.
using StepHook = std::function<void()>;
