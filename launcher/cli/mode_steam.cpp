// The --add-to-steam and --remove-from-steam modes: the Play page's "Add to Steam" and "Remove from
// Steam" for scripts. One line per Steam user changed, then "OK: ..." (exit 0) or "FAILED: ..." (exit 1);
// while Steam runs nothing is changed and the mode says so (exit 1). The install folder is the one named,
// else the configured one; the configuration is not written.
#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/mode_output.h"
#include "core/app.h"
#include "core/steam.h"
#include "platform/platform.h"

namespace {

int report(ModeOutput &out, const Result<SteamOutcome> &r) {
    if (!r) {
        out.line("FAILED: " + r.error().message);
        return 1;
    }
    if (r->steamRunning) {
        out.line("FAILED: " + describe(*r));
        return 1;
    }
    for (const SteamUser &u : r->users) {
        const char *change = u.change == SteamUserChange::Added     ? "added"
                             : u.change == SteamUserChange::Updated ? "updated"
                             : u.change == SteamUserChange::Removed ? "removed"
                                                                    : nullptr;
        if (change) out.line(fmt::format("{}: Steam user {} ({})", change, u.id, u.file));
    }
    out.line(fmt::format("OK: {} (app ID {})", describe(*r), r->appId));
    return 0;
}

}  // namespace

int runAddToSteamMode(const std::vector<std::string> &args) {
    ModeOutput out;
    std::string dir;
    if (args.size() > 1) {
        auto abs = platform::absolutePath(args[1]);
        if (!abs) return report(out, std::unexpected(abs.error()));
        dir = *abs;
    } else {
        App app;
        app.loadConfig();
        dir = app.config().InstallDir;
        if (dir.empty()) {
            out.line(
                "FAILED: no install folder is configured - install the game in the launcher first, or name "
                "the "
                "install folder after --add-to-steam");
            return 1;
        }
    }
    return report(out, AddToSteam(dir));
}

int runRemoveFromSteamMode(const std::vector<std::string> &) {
    ModeOutput out;
    return report(out, RemoveFromSteam());
}
