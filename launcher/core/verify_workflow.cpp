// The window's Verify and Repair jobs.
#include "core/app.h"
#include "core/install_workflow.h"
#include "core/repair.h"
#include "core/verify.h"
#include "patch/version.h"
#include "release/releases.h"

Status App::VerifyFiles(const std::string &source) {
    Config c = config();
    if (c.InstallDir.empty()) return fail("install the game first");
    if (gameRunning()) return fail("close the game before verifying its files");
    VerifyRequest req;
    req.installDir = c.InstallDir;
    // The configured disc image stands in when no source was picked. VerifyInstall needs it only
    // for an install without a record.
    req.source = source.empty() ? c.IsoPath : source;
    return runJob("Verify", [this, req](const ProgressFn &report) -> Status {
        // Asked again inside the job, because the game may have been started after the first check
        // and before the job began.
        if (game_.running()) return fail("close the game before verifying its files");
        // The rate and the time left come with the whole job's progress.
        JobProgress whole(report);
        auto r = VerifyInstall(req, jobs_.cancelFlag(), whole.reporter(whole.addStep(0)));
        if (!r) return std::unexpected(r.error());
        return ok();
    });
}

Status App::RepairFiles(const std::string &source, const std::string &patchFile) {
    Config c = config();
    if (c.InstallDir.empty()) return fail("install the game first");
    if (gameRunning()) return fail("close the game before repairing its files");
    RepairRequest req;
    req.installDir = c.InstallDir;
    // Passed on as given, even when empty: unlike VerifyFiles, the configured image is not filled
    // in here.
    req.source = source;
    req.patchFile = patchFile;
    // The configuration is captured by value, so the package is looked up in the repository set
    // when the repair was asked for, even if the settings change meanwhile.
    return runJob("Repair", [this, req, c](const ProgressFn &report) -> Status {
        if (game_.running()) return fail("close the game before repairing its files");
        JobProgress whole(report);
        // Two steps share one percentage: fetch reports to the download step through whole and
        // ignores the progress function it is handed, while the repair itself reports to the
        // second.
        const size_t downloadStep = whole.addStep(0);
        const size_t repairStep = whole.addStep(0);
        // The package of the installed version, from the releases of every channel.
        auto fetch = [&](const std::string &version, const ProgressFn &) -> Result<ObtainedPatch> {
            auto releases = ::ListReleases(c.Repo, "prerelease", &jobs_.cancelFlag());
            if (!releases) return std::unexpected(releases.error());
            // Versions are compared by CompareVersions rather than as text, and the first match in
            // the list is taken. The configured channel plays no part, so an installed pre-release
            // can be found too.
            for (const ReleaseInfo &r : *releases)
                if (CompareVersions(r.Tag, version) == 0)
                    return downloadPatchAsset(r, whole.reporter(downloadStep), &jobs_.cancelFlag());
            return fail("no release of version {} in {}", version, c.Repo);
        };
        // fetch refers to locals of this job, so it is usable only while this call runs.
        auto r = RepairInstall(req, fetch, jobs_.cancelFlag(), whole.reporter(repairStep));
        if (!r) return std::unexpected(r.error());
        return ok();
    });
}
