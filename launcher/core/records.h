// The records the launcher window exchanges with its page: the state snapshot, the install request, the
// answer of the update check, and a patch package obtained for installation.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "game/runner.h"

// A snapshot of what the page shows; computed afresh whenever asked for.
struct State {
    std::string LauncherVersion;  // "launcher_version"
    std::string InstallDir;       // "install_dir"
    std::string DefaultDir;       // "default_dir"
    std::string IsoPath;          // "iso_path"
    std::string Repo;             // "repo"
    std::string Channel;          // "channel"
    bool PortInstalled = false;   // "port_installed"
    bool GameInstalled = false;   // "game_installed"
    std::string GameError;        // "game_error", left out when empty
    std::string PatchVersion;     // "patch_version"
    std::string PatchDate;        // "patch_date"
    std::string PatchNotes;       // "patch_notes"
    bool Running = false;         // "running"
    bool Busy = false;            // "busy"
    // Only for a port whose mrf.exe is a Windows program:
    std::optional<Runner> ActiveRunner;  // "runner": {kind, version, path} of the runner that starts it
    std::string RunnerError;             // "runner_error": why none can, left out when empty
    std::vector<Runner> Runners;         // "runners": those found, left out when none
    std::string RunnerChoice;            // "runner_choice": the chosen runner's path, empty: automatic
    bool Preparing = false;              // "preparing": the game's runner is still making the prefix
};
ojson toJson(const State &s);

// What the page sends to start a full installation.
struct InstallRequest {
    std::string IsoPath;     // "iso_path": the disc image; used when GameFolder is empty
    std::string GameFolder;  // "game_folder": an extracted game folder; wins over the image
    std::string InstallDir;  // "install_dir": trimmed of white space before use
    std::string PatchFrom;   // "patch_from": "file", "github" or "skip"
    std::string PatchFile;   // "patch_file": the local package when PatchFrom is "file"
};
// Decodes the page's object: members are matched without regard to letter case, missing ones stay
// empty, unknown ones are ignored; a value that is not an object or a member that is not a string
// (null aside) is an error.
Result<InstallRequest> installRequestFromJson(const json &j);
ojson toJson(const InstallRequest &r);

// The answer of the update check.
struct UpdateInfo {
    std::string Installed;    // "installed": version of the installed patch, empty when none
    std::string Latest;       // "latest": tag of the newest release
    bool Available = false;   // "available": whether an update is offered
    std::string Notes;        // "notes"
    std::string PageURL;      // "page_url"
    std::string SizeMB;       // "size_mb": "%.0f MB"
    bool Prerelease = false;  // "prerelease"
    std::string Channel;      // "channel": the configured channel
};
ojson toJson(const UpdateInfo &u);

// Whether an update is offered for the installed version, the newest release and the channel.
bool updateAvailable(const std::string &installed, const std::string &latest, bool latestIsPrerelease,
                     const std::string &channel);

// The answer of installSpace: the bytes an install needs (the game files, and a local patch package),
// the bytes free, and the existing folder where they were measured.
struct InstallSpace {
    uint64_t Needed = 0;  // "needed"
    uint64_t Free = 0;    // "free"
    std::string Folder;   // "folder"
};
ojson toJson(const InstallSpace &s);

// A local patch package ready for installation, and what to do once it has been used.
struct ObtainedPatch {
    std::string path;
    std::function<void()> cleanup;  // deletes a downloaded package; does nothing for a user's own file
};
