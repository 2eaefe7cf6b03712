// The installation routine and the window's Install job, with the ways a patch package is obtained.
#include "core/install_workflow.h"

#include "base/format.h"
#include "base/paths.h"
#include "core/app.h"
#include "core/install_lock.h"
#include "disc/copy_engine.h"
#include "disc/game_files.h"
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

void planReleasePackage(JobProgress &whole, size_t downloadStep, size_t patchStep,
                        const ReleaseInfo &release) {
    if (release.AssetSize <= 0) return;
    whole.plan(downloadStep, uint64_t(release.AssetSize));
    whole.plan(patchStep, uint64_t(release.AssetSize));
}

std::string expandHome(const std::string &path) {
    if (path != "~" && !path.starts_with("~/")) return path;
    std::string home = platform::homeDir();
    if (home.empty()) return path;
    return path == "~" ? home : joinPath(home, path.substr(2));
}

namespace {

// The install folder the messages give as an example: "Games/MRF PC Port" in the player's home folder.
std::string exampleInstallDir() {
    std::string home = platform::homeDir();
    return joinPath(home.empty() ? "/home/you" : home, "Games/MRF PC Port");
}

}  // namespace

Result<std::string> installLocation(const std::string &requested) {
    std::string dir = expandHome(trimSpace(requested));
    if (dir.empty()) return fail("choose an install location first");
    if (!isAbsolutePath(dir))
        return fail("the install location must be a full path, e.g. {}", exampleInstallDir());
    return cleanPath(dir);
}

Status checkWritable(const std::string &dir) {
    std::string folder = dir;
    while (!platform::pathExists(folder)) {
        std::string parent = parentDir(folder);
        if (parent == folder) return ok();
        folder = parent;
    }
    auto st = platform::statPath(folder);
    if (!st || !st->isDir) return ok();  // the copy reports what is in the way
    if (auto w = platform::probeWritable(folder); !w)
        return wrap(w.error(),
                    "you cannot write to {} ({}). Choose a location you own, e.g. {}, or give your user "
                    "write permission for {}",
                    folder, w.error().message, exampleInstallDir(), folder);
    return ok();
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

    const ProgressFn &gameReport = steps.gameReport ? steps.gameReport : report;
    // The record of the game files is made as they are written: each is digested as soon as it is
    // complete, while its data is still in the page cache, on the copying threads.
    GameFilesRecord record;
    const std::string &source = steps.gameFolder.empty() ? steps.isoPath : steps.gameFolder;
    record.Source = platform::absolutePath(source).value_or(source);
    CopyHooks hooks;
    hooks.digested = [&](const std::string &rel, uint64_t size, const std::string &sha256) {
        record.Files.push_back({rel, size, sha256});
    };
    Status copied = steps.gameFolder.empty() ? ExtractISO(steps.isoPath, gameDir, cancel, gameReport, hooks)
                                             : copyTree(steps.gameFolder, gameDir, cancel, gameReport, hooks);
    if (!copied) return copied;
    if (auto s = WriteGameFiles(dir, std::move(record)); !s)
        return wrap(s.error(), "cannot write the record of the game files: {}", s.error().message);
    if (steps.gameFilesInPlace) steps.gameFilesInPlace();

    if (steps.obtainPatch) {
        auto patch = steps.obtainPatch(steps.obtainReport ? steps.obtainReport : report);
        if (!patch) return std::unexpected(patch.error());
        auto applied = ApplyPatch(patch->path, dir, steps.patchReport ? steps.patchReport : report, &cancel);
        patch->cleanup();
        if (!applied) return std::unexpected(applied.error());
        if (steps.patchInstalled) steps.patchInstalled(*applied);
    }
    return ValidateGameFolder(gameDir);
}

Result<ObtainedPatch> App::obtainPatch(const std::string &source, const std::string &file,
                                       const ProgressFn &report,
                                       const std::function<void(const ReleaseInfo &)> &found) {
    if (source == "file") {
        if (file.empty()) return fail("no patch file selected");
        if (auto m = ReadPatchManifest(file); !m) return std::unexpected(m.error());
        return ObtainedPatch{file, [] {}};
    }
    if (source == "github") {
        auto release = latestPatchRelease(report);
        if (!release) return std::unexpected(release.error());
        if (found) found(*release);
        return downloadPatchAsset(*release, report, &jobs_.cancelFlag());
    }
    return fail("unknown patch source {}", quote(source));
}

Result<ReleaseInfo> App::latestPatchRelease(const ProgressFn &report) {
    Config c = config();
    report({fmt::format("Checking {}/{} for the latest patch", webHostName(), c.Repo), "", 0});
    return LatestRelease(c.Repo, c.Channel, &jobs_.cancelFlag());
}

Status App::checkInstallRequest(const InstallRequest &req, const std::string &dir,
                                std::optional<PatchManifest> *patch) {
    if (!req.GameFolder.empty()) {
        if (auto s = ValidateGameFolder(req.GameFolder); !s) return s;
    } else if (auto info = InspectISO(req.IsoPath); !info) {
        return std::unexpected(info.error());
    }
    // A patch that cannot be installed stops the install before any game file is copied.
    if (req.PatchFrom == "file") {
        if (req.PatchFile.empty()) return fail("no patch file selected");
        auto m = CheckPatchPackage(req.PatchFile);
        if (!m) return std::unexpected(m.error());
        if (patch) *patch = std::move(*m);
    } else if (req.PatchFrom != "github" && req.PatchFrom != "skip") {
        return fail("unknown patch source {}", quote(req.PatchFrom));
    }
    return checkWritable(dir);
}

Status App::Install(const InstallRequest &req) {
    auto location = installLocation(req.InstallDir);
    if (!location) return std::unexpected(location.error());
    const std::string dir = *location;
    std::optional<PatchManifest> manifest;
    if (auto s = checkInstallRequest(req, dir, &manifest); !s) return s;
    const uint64_t patchBytes = manifest ? PatchBytes(*manifest) : 0;

    return runJob("Install", [this, req, dir, patchBytes](const ProgressFn &report) -> Status {
        // Checked here, inside the job: a launch cannot start the game while the job holds the slot.
        if (game_.running()) return fail("close the game before installing");
        // One percent for the whole install: the game files, the download and the patch, by their bytes.
        JobProgress whole(report);
        const size_t gameStep = whole.addStep(0);  // its first report brings the size
        const size_t downloadStep = whole.addStep(0);
        const size_t patchStep = whole.addStep(patchBytes);
        InstallSteps steps;
        steps.gameFolder = req.GameFolder;
        steps.isoPath = req.IsoPath;
        steps.installDir = dir;
        steps.gameReport = whole.reporter(gameStep);
        steps.obtainReport = whole.reporter(downloadStep);
        steps.patchReport = whole.reporter(patchStep);
        bool gameFilesInPlace = false;
        steps.gameFilesInPlace = [&] { gameFilesInPlace = true; };
        // The newest release is looked up first, so that its size counts in the whole from the start; a
        // failed look-up is told after the game files, as a failed download would be.
        std::optional<Result<ReleaseInfo>> release;
        if (req.PatchFrom == "github") {
            release = latestPatchRelease(steps.gameReport);
            if (*release) planReleasePackage(whole, downloadStep, patchStep, **release);
        }
        if (req.PatchFrom != "skip")
            steps.obtainPatch = [&](const ProgressFn &r) -> Result<ObtainedPatch> {
                Result<ObtainedPatch> patch = std::unexpected(Error{});
                if (!release)
                    patch = obtainPatch(req.PatchFrom, req.PatchFile, r);
                else if (!*release)
                    patch = std::unexpected(release->error());
                else
                    patch = downloadPatchAsset(**release, r, &jobs_.cancelFlag());
                if (!patch)
                    return wrap(patch.error(),
                                "game files are installed, but the patch could not be installed: {}",
                                patch.error().message);
                return patch;
            };
        Status result = runInstall(steps, jobs_.cancelFlag(), report);
        // The folder becomes the configured install once its game files are in place, unless the player
        // cancelled: a cancelled install is never switched to.
        if (gameFilesInPlace && (result || !cancelRequested()))
            config_.update([&](Config &c) {
                c.InstallDir = dir;
                c.IsoPath = req.IsoPath;
            });
        return result;
    });
}

Result<InstallSpace> App::installSpace(const InstallRequest &req) {
    auto location = installLocation(req.InstallDir);
    if (!location) return std::unexpected(location.error());
    InstallSpace space;
    // What cannot be measured (a source not chosen yet, an unreadable one) counts nothing: the page asks
    // again when the player changes the request.
    if (!req.GameFolder.empty()) {
        space.Needed = platform::treeBytes(req.GameFolder);
    } else if (!trimSpace(req.IsoPath).empty()) {
        // An extraction also asks for its margin, so the page never shows as enough what it refuses.
        if (auto bytes = GameFilesBytes(req.IsoPath))
            space.Needed = *bytes + kExtractMargin;
        else if (auto st = platform::statPath(req.IsoPath); st && st->isRegular)
            space.Needed = st->size;
    }
    if (req.PatchFrom == "file" && !req.PatchFile.empty())
        if (auto st = platform::statPath(req.PatchFile); st && st->isRegular) space.Needed += st->size;
    auto free = freeSpaceFor(*location);
    if (!free)
        return wrap(free.error(), "cannot measure the free space at {}: {}", *location, free.error().message);
    space.Free = free->bytes;
    space.Folder = free->folder;
    return space;
}
