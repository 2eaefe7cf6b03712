// The installation routine and the window's Install job, with the ways a patch package is obtained.
#include "core/install_workflow.h"

#include "base/format.h"
#include "base/paths.h"
#include "core/app.h"
#include "core/install_lock.h"
#include "disc/copy_engine.h"
#include "disc/identify.h"
#include "patch/apply.h"
#include "platform/platform.h"
#include "release/endpoints.h"
#include "release/releases.h"

Result<ObtainedPatch> downloadPatchAsset(const ReleaseInfo &release, const ProgressFn &report,
                                         const CancelFlag *cancel) {
    // The package goes into a folder of its own: a fixed name in the shared temporary folder could be
    // taken, or pointed elsewhere by a link, by another user.
    auto folder = platform::makeTempDir("mrf-patch-");
    if (!folder) return std::unexpected(folder.error());
    std::string name = cleanRelative(baseName(release.AssetName));
    if (name.empty()) name = "mrf-port-patch.zip";
    std::string dest = joinPath(*folder, name);
    auto removeFolder = [dir = *folder] { (void)platform::removeAll(dir); };
    if (auto s = DownloadFile(release.AssetURL, dest, release.AssetSize, report, cancel); !s) {
        removeFolder();
        return std::unexpected(s.error());
    }
    return ObtainedPatch{dest, removeFolder};
}

Status runInstall(const InstallSteps &steps, const CancelFlag &cancel, const ProgressFn &report) {
    const std::string &dir = steps.installDir;
    if (!steps.gameFolder.empty()) {
        if (auto s = ValidateGameFolder(steps.gameFolder); !s) return s;
    } else if (auto info = InspectISO(steps.isoPath); !info) {
        return std::unexpected(info.error());
    }
    // An overlap of source and target is refused before the install folder is made.
    std::string gameDir = joinPath(dir, "game");
    if (auto s = steps.gameFolder.empty() ? checkExtractTarget(steps.isoPath, gameDir)
                                          : checkCopyTarget(steps.gameFolder, gameDir);
        !s)
        return s;
    if (auto s = platform::createDirs(dir); !s)
        return wrap(s.error(), "cannot create install folder: {}", s.error().message);
    auto lock = lockInstallFolder(dir);
    if (!lock) return std::unexpected(lock.error());

    Status copied = steps.gameFolder.empty() ? ExtractISO(steps.isoPath, gameDir, cancel, report)
                                             : copyTree(steps.gameFolder, gameDir, cancel, report);
    if (!copied) return copied;
    if (steps.gameFilesInPlace) steps.gameFilesInPlace();

    if (steps.obtainPatch) {
        auto patch = steps.obtainPatch(report);
        if (!patch) return std::unexpected(patch.error());
        auto applied = ApplyPatch(patch->path, dir, report, &cancel);
        patch->cleanup();
        if (!applied) return std::unexpected(applied.error());
        if (steps.patchInstalled) steps.patchInstalled(*applied);
    }
    return ValidateGameFolder(gameDir);
}

Result<ObtainedPatch> App::obtainPatch(const std::string &source, const std::string &file,
                                       const ProgressFn &report) {
    if (source == "file") {
        if (file.empty()) return fail("no patch file selected");
        if (auto m = ReadPatchManifest(file); !m) return std::unexpected(m.error());
        return ObtainedPatch{file, [] {}};
    }
    if (source == "github") {
        Config c = config();
        report({fmt::format("Checking {}/{} for the latest patch", webHostName(), c.Repo), "", 0, false, ""});
        auto release = LatestRelease(c.Repo, c.Channel, &jobs_.cancelFlag());
        if (!release) return std::unexpected(release.error());
        return downloadPatchAsset(*release, report, &jobs_.cancelFlag());
    }
    return fail("unknown patch source {}", quote(source));
}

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

    return runJob("Install", [this, req, dir](const ProgressFn &report) -> Status {
        // Checked here, inside the job: a launch cannot start the game while the job holds the slot.
        if (game_.running()) return fail("close the game before installing");
        InstallSteps steps;
        steps.gameFolder = req.GameFolder;
        steps.isoPath = req.IsoPath;
        steps.installDir = dir;
        steps.gameFilesInPlace = [&] {
            config_.update([&](Config &c) {
                c.InstallDir = dir;
                c.IsoPath = req.IsoPath;
            });
        };
        if (req.PatchFrom != "skip")
            steps.obtainPatch = [&](const ProgressFn &r) -> Result<ObtainedPatch> {
                auto patch = obtainPatch(req.PatchFrom, req.PatchFile, r);
                if (!patch)
                    return wrap(patch.error(),
                                "game files are installed, but the patch could not be installed: {}",
                                patch.error().message);
                return patch;
            };
        return runInstall(steps, jobs_.cancelFlag(), report);
    });
}
