/*
 * Carries the window's requests through installing the game, patching it and checking for updates.
 * An install request arrives as JSON, is checked at once, and then runs as a job that copies the
 * game files, saves the configuration and installs a patch. Install and ApplyPatchFrom both get
 * their package from obtainPatch, which takes a local file or downloads the latest release, and
 * hand it to installObtained. The package travels with its own cleanup function, which must be
 * called once the package has been used.
 */
#include "core/workflows.h"

#include "base/format.h"
#include "base/paths.h"
#include "core/app.h"
#include "disc/copy_engine.h"
#include "disc/identify.h"
#include "patch/apply.h"
#include "patch/manifest.h"
#include "patch/version.h"
#include "platform/platform.h"
#include "release/endpoints.h"
#include "release/releases.h"

Result<InstallRequest> installRequestFromJson(const json &j) {
    if (!j.is_object()) return fail("the install request must be an object");
    InstallRequest r;
    // Pairs a JSON key with the field it fills, so the five members share one set of checks.
    struct Member {
        std::string_view key;
        std::string InstallRequest::*field;
    };
    for (auto [key, field] :
         {Member{"iso_path", &InstallRequest::IsoPath}, Member{"game_folder", &InstallRequest::GameFolder},
          Member{"install_dir", &InstallRequest::InstallDir},
          Member{"patch_from", &InstallRequest::PatchFrom},
          Member{"patch_file", &InstallRequest::PatchFile}}) {
        const json *m = findMemberFold(j, key);
        // An absent or null member leaves its field empty, which the later steps read as "not
        // given"; a value of another type refuses the whole request.
        if (!m || m->is_null()) continue;
        if (!m->is_string()) return fail("install request: {} must be a string", key);
        r.*field = m->get<std::string>();
    }
    return r;
}

ojson toJson(const InstallRequest &r) {
    ojson j = ojson::object();
    j["iso_path"] = r.IsoPath;
    j["game_folder"] = r.GameFolder;
    j["install_dir"] = r.InstallDir;
    j["patch_from"] = r.PatchFrom;
    j["patch_file"] = r.PatchFile;
    return j;
}

ojson toJson(const UpdateInfo &u) {
    ojson j = ojson::object();
    j["installed"] = u.Installed;
    j["latest"] = u.Latest;
    j["available"] = u.Available;
    j["notes"] = u.Notes;
    j["page_url"] = u.PageURL;
    j["size_mb"] = u.SizeMB;
    j["prerelease"] = u.Prerelease;
    j["channel"] = u.Channel;
    return j;
}

// With 1.3.0-beta installed and stable 1.2.0 the latest, the release channel offers 1.2.0; with
// 1.3.0 installed it does not, as only a version containing "-" counts as a pre-release here.
bool updateAvailable(const std::string &installed, const std::string &latest, bool latestIsPrerelease,
                     const std::string &channel) {
    // With no version on record there is nothing to compare, so whatever release was found is
    // offered.
    if (installed.empty()) return true;
    int cmp = CompareVersions(latest, installed);
    if (cmp > 0) return true;
    // On the release channel a stable release that differs from an installed pre-release is offered,
    // even when it is lower: the way back to stable.
    return channel == "release" && installed.find('-') != std::string::npos && !latestIsPrerelease &&
           cmp != 0;
}

Result<ObtainedPatch> downloadPatchAsset(const ReleaseInfo &release, const ProgressFn &report) {
    // The package goes into a folder of its own: a fixed name in the shared temporary folder could be
    // taken, or pointed elsewhere by a link, by another user.
    auto folder = platform::makeTempDir("mrf-patch-");
    if (!folder) return std::unexpected(folder.error());
    // The name comes from the release, so it is cut to its last part and cleaned before it is
    // joined to the folder. If nothing is left, a fixed name is used.
    std::string name = cleanRelative(baseName(release.AssetName));
    if (name.empty()) name = "mrf-port-patch.zip";
    std::string dest = joinPath(*folder, name);
    // Holds its own copy of the path, because it is called after this function has returned. A
    // failed removal is ignored.
    auto removeFolder = [dir = *folder] { (void)platform::removeAll(dir); };
    if (auto s = DownloadFile(release.AssetURL, dest, release.AssetSize, report); !s) {
        // On failure the caller gets no ObtainedPatch and so no cleanup to call; the folder has to
        // go here.
        removeFolder();
        return std::unexpected(s.error());
    }
    return ObtainedPatch{dest, removeFolder};
}

namespace {

// Installs an obtained package into dir, then lets the download go whatever the outcome.
Status installObtained(const ObtainedPatch &patch, const std::string &dir, const ProgressFn &report) {
    auto applied = ApplyPatch(patch.path, dir, report);
    patch.cleanup();
    if (!applied) return std::unexpected(applied.error());
    return ok();
}

}  // namespace

Result<ObtainedPatch> App::obtainPatch(const std::string &source, const std::string &file,
                                       const ProgressFn &report) {
    if (source == "file") {
        if (file.empty()) return fail("no patch file selected");
        // The manifest is read only to refuse a file that is no patch package before anything is
        // installed; its content is not kept.
        if (auto m = ReadPatchManifest(file); !m) return std::unexpected(m.error());
        // The cleanup does nothing, since the file belongs to the user and must outlast the
        // installation.
        return ObtainedPatch{file, [] {}};
    }
    if (source == "github") {
        Config c = config();
        report({fmt::format("Checking {}/{} for the latest patch", webHostName(), c.Repo), "", 0, false, ""});
        auto release = LatestRelease(c.Repo, c.Channel);
        if (!release) return std::unexpected(release.error());
        return downloadPatchAsset(*release, report);
    }
    return fail("unknown patch source {}", quote(source));
}

// The path, the source and the running game are checked before the job starts, so these mistakes
// come back at once as the call's own error. A game folder takes precedence: when one is given,
// the disc image is neither inspected nor extracted.
Status App::Install(const InstallRequest &req) {
    std::string dir = trimSpace(req.InstallDir);
    if (dir.empty()) return fail("choose an install location first");
    if (!isAbsolutePath(dir))
        return fail("the install location must be a full path, e.g. D:\\Games\\MRF PC Port");
    if (!req.GameFolder.empty()) {
        if (auto s = ValidateGameFolder(req.GameFolder); !s) return s;
    } else if (auto info = InspectISO(req.IsoPath); !info) {
        return std::unexpected(info.error());
    }
    if (gameRunning()) return fail("close the game before installing");

    return runJob("Install", [this, req, dir](const ProgressFn &report) -> Status {
        std::string gameDir = joinPath(dir, "game");
        Status copied = req.GameFolder.empty() ? ExtractISO(req.IsoPath, gameDir, cancel, report)
                                               : copyTree(req.GameFolder, gameDir, cancel, report);
        if (!copied) return copied;
        {
            std::lock_guard lk(mu);
            cfg.InstallDir = dir;
            cfg.IsoPath = req.IsoPath;
        }
        saveConfig();
        // "skip" is handled here because obtainPatch would refuse it as an unknown source.
        if (req.PatchFrom == "skip") return ok();
        auto patch = obtainPatch(req.PatchFrom, req.PatchFile, report);
        if (!patch)
            return wrap(patch.error(), "game files are installed, but the patch could not be installed: {}",
                        patch.error().message);
        return installObtained(*patch, dir, report);
    });
}

Status App::ApplyPatchFrom(const std::string &source, const std::string &file) {
    std::string dir = config().InstallDir;
    if (dir.empty()) return fail("install the game first");
    if (gameRunning()) return fail("close the game before updating");
    // dir is captured by value, so the patch goes into the folder checked above even if the
    // configuration changes while the job runs.
    return runJob("Update", [this, source, file, dir](const ProgressFn &report) -> Status {
        auto patch = obtainPatch(source, file, report);
        if (!patch) return std::unexpected(patch.error());
        return installObtained(*patch, dir, report);
    });
}

Result<UpdateInfo> App::CheckUpdate() {
    Config c = config();
    auto release = LatestRelease(c.Repo, c.Channel);
    if (!release) return std::unexpected(release.error());
    UpdateInfo u;
    u.Latest = release->Tag;
    u.Notes = release->Notes;
    u.PageURL = release->PageURL;
    u.Prerelease = release->Prerelease;
    // Bytes are divided by 1024 * 1024 and rounded to a whole number: 52428800 becomes "50 MB".
    u.SizeMB = fmt::format("{:.0f} MB", double(release->AssetSize) / 1048576.0);
    u.Channel = c.Channel;
    // With no install folder there is no installed record (not one in the current folder).
    if (!c.InstallDir.empty())
        if (auto m = ReadInstalledManifest(c.InstallDir)) u.Installed = m->Version;
    // Needs Installed to be filled in first: left empty, for want of a folder or a manifest, it
    // makes the latest release count as available.
    u.Available = updateAvailable(u.Installed, u.Latest, u.Prerelease, u.Channel);
    return u;
}
