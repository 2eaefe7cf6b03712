// The window's patch update: the Update job, the update check and the release list of the configured
// repository and channel; going back to the previous patch from its backup (the Restore job).
#include "base/format.h"
#include "core/app.h"
#include "core/install_lock.h"
#include "core/install_workflow.h"
#include "patch/apply.h"
#include "patch/manifest.h"
#include "patch/restore.h"
#include "platform/platform.h"
#include "release/releases.h"

Status App::ApplyPatchFrom(const std::string &source, const std::string &file) {
    std::string dir = config().InstallDir;
    if (dir.empty()) return fail("install the game first");
    if (gameRunning()) return fail("close the game before updating");
    return runJob("Update", [this, source, file, dir](const ProgressFn &report) -> Status {
        if (game_.running()) return fail("close the game before updating");
        if (auto s = platform::createDirs(dir); !s)
            return wrap(s.error(), "cannot create install folder: {}", s.error().message);
        auto lock = lockInstallFolder(dir);
        if (!lock) return std::unexpected(lock.error());
        // One percent for the download and the installation, by their bytes: a local package's files are
        // known at once, a release's package size once the release is found.
        JobProgress whole(report);
        const size_t downloadStep = whole.addStep(0);
        const size_t patchStep = whole.addStep(0);
        if (source == "file")
            if (auto m = CheckPatchPackage(file)) whole.plan(patchStep, PatchBytes(*m));
        auto patch = obtainPatch(source, file, whole.reporter(downloadStep), [&](const ReleaseInfo &r) {
            planReleasePackage(whole, downloadStep, patchStep, r);
        });
        if (!patch) return std::unexpected(patch.error());
        auto applied = ApplyPatch(patch->path, dir, whole.reporter(patchStep), &jobs_.cancelFlag());
        patch->cleanup();
        if (!applied) return std::unexpected(applied.error());
        return ok();
    });
}

std::optional<PreviousPatch> App::previousPatch() {
    std::string dir = config().InstallDir;
    if (dir.empty()) return std::nullopt;
    return FindPreviousPatch(dir);
}

Status App::RestorePrevious(const std::string &version) {
    std::string dir = config().InstallDir;
    if (dir.empty()) return fail("install the game first");
    if (gameRunning()) return fail("close the game before restoring a patch");
    return runJob("Restore", [this, version, dir](const ProgressFn &report) -> Status {
        if (game_.running()) return fail("close the game before restoring a patch");
        auto lock = lockInstallFolder(dir);
        if (!lock) return std::unexpected(lock.error());
        // The check reads the older version's files by their bytes; the moves take no time.
        JobProgress whole(report);
        auto restored = RestorePatch(dir, version, whole.reporter(whole.addStep(0)), &jobs_.cancelFlag());
        if (!restored) return std::unexpected(restored.error());
        return ok();
    });
}

Result<UpdateInfo> App::CheckUpdate() {
    Config c = config();
    // Updates go into an installed game: with none there is nothing to offer (and nothing to ask).
    if (c.InstallDir.empty())
        return fail(
            "the game is not installed yet - install it on the Install page first; updates of the "
            "port are offered once it is installed");
    auto release = LatestRelease(c.Repo, c.Channel, &closing_);
    if (!release) return std::unexpected(release.error());
    UpdateInfo u;
    u.Latest = release->Tag;
    u.Notes = release->Notes;
    u.PageURL = release->PageURL;
    u.Prerelease = release->Prerelease;
    u.SizeMB = fmt::format("{:.0f} MB", double(release->AssetSize) / 1048576.0);
    u.Channel = c.Channel;
    // With no install folder there is no installed record (not one in the current folder).
    if (!c.InstallDir.empty())
        if (auto m = ReadInstalledManifest(c.InstallDir)) u.Installed = m->Version;
    u.Available = updateAvailable(u.Installed, u.Latest, u.Prerelease, u.Channel);
    return u;
}

Result<std::vector<ReleaseInfo>> App::ListReleases() {
    Config c = config();
    return ::ListReleases(c.Repo, c.Channel, &closing_);
}
