// Records of the launcher window's install and update workflows: the install request the page sends,
// the answer of the update check, and a patch package obtained for installation. The workflows
// themselves are methods of App (core/app.h), defined in workflows.cpp.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "base/progress.h"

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

// A local patch package ready for installation, and what to do once it has been used.
struct ObtainedPatch {
    std::string path;
    std::function<void()> cleanup;  // deletes a downloaded package; does nothing for a user's own file
};

struct ReleaseInfo;
// Downloads the patch package of a release into a new private folder in the system's temporary folder,
// under the asset's plain file name, reporting "Downloading patch" progress. The clean-up removes the
// package and its folder.
Result<ObtainedPatch> downloadPatchAsset(const ReleaseInfo &release, const ProgressFn &report);
