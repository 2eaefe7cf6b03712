// The window's Verify job.
#include "core/app.h"
#include "core/verify.h"

Status App::VerifyFiles(const std::string &source) {
    Config c = config();
    if (c.InstallDir.empty()) return fail("install the game first");
    if (gameRunning()) return fail("close the game before verifying its files");
    VerifyRequest req;
    req.installDir = c.InstallDir;
    req.source = source.empty() ? c.IsoPath : source;
    return runJob("Verify", [this, req](const ProgressFn &report) -> Status {
        if (game_.running()) return fail("close the game before verifying its files");
        // The rate and the time left come with the whole job's progress.
        JobProgress whole(report);
        auto r = VerifyInstall(req, jobs_.cancelFlag(), whole.reporter(whole.addStep(0)));
        if (!r) return std::unexpected(r.error());
        return ok();
    });
}
