// The --verify mode: checks an installation's game and patch files for scripts. One line per stage and
// tens of progress, then a line per missing, changed and extra file, then the verdict; exit 0 when the
// files are intact, 1 when some are missing or changed, 2 when they could not be verified. The launcher
// configuration is neither read nor written.
#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/mode_install.h"
#include "core/verify.h"
#include "platform/platform.h"

int runVerifyMode(const std::vector<std::string> &args) {
    InstallOutput out(nullptr);
    VerifyRequest req;
    req.installDir = platform::absolutePath(args[1]).value_or(args[1]);
    // The source to make the record from, for an install made before records were kept.
    if (args.size() > 2) req.source = platform::absolutePath(args[2]).value_or(args[2]);
    CancelFlag never{0};
    auto r = VerifyInstall(req, never, [&out](const Progress &p) { out.progress(p); });
    if (!r) {
        out.line(fmt::format("FAILED: {}", r.error().message));
        return 2;
    }
    if (r->RecordMade) out.line(fmt::format("recorded the game files of {}", req.source));
    for (const std::string &p : r->Missing)
        out.line("missing: " + p);
    for (const std::string &p : r->Changed)
        out.line("changed: " + p);
    for (const std::string &p : r->Extra)
        out.line("extra: " + p);
    if (r->intact()) {
        out.line(fmt::format("OK: {} files intact", r->Files));
        return 0;
    }
    out.line(fmt::format("DAMAGED: {} missing, {} changed, of {} files", r->Missing.size(), r->Changed.size(),
                         r->Files));
    return 1;
}
