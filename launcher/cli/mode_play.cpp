// The --play mode: straight into the game without a window, as Steam's shortcut starts it. It does what
// Launch does (the same checks, the mods applied, the runner), waits for the game and exits with its exit
// code. Errors go to standard error and, in a graphical session, to a desktop notice too: Steam's game
// mode shows no terminal. The game inherits the launcher's environment, so the variables Steam sets for
// the game's windows (SteamGameId, SteamAppId, ...) reach it.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "cli/cli.h"
#include "core/app.h"
#include "platform/platform.h"

namespace {

constexpr const char *kTitle = "MRF PC Port Launcher";

int refuse(const std::string &why) {
    const std::string line = "cannot start the game: " + why;
    fmt::print(stderr, "mrf-launcher: {}\n", line);
    std::fflush(stderr);
    platform::notifyUser(kTitle, line);
    return 1;
}

}  // namespace

int runPlayMode(const std::vector<std::string> &args) {
    App app;
    app.loadConfig();
    if (args.size() > 1) {
        // A folder named here is played without becoming the configured one.
        auto dir = platform::absolutePath(args[1]);
        if (!dir) return refuse(dir.error().message);
        app.useConfig([&](Config &c) { c.InstallDir = *dir; });
    } else if (app.config().InstallDir.empty()) {
        return refuse(
            "no install folder is configured - install the game in the launcher first, or name the "
            "install folder after --play");
    }
    std::mutex mu;
    std::condition_variable cv;
    std::optional<std::pair<int, std::string>> ended;
    app.onGameEnded([&](int code, const std::string &crash) {
        std::lock_guard lock(mu);
        ended.emplace(code, crash);
        cv.notify_all();
    });
    if (Status s = app.Launch(); !s) return refuse(s.error().message);
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return ended.has_value(); });
    const auto [code, crash] = *ended;
    if (!crash.empty()) {
        fmt::print(stderr, "mrf-launcher: the game crashed (exit code {}):\n{}\n", code, crash);
        std::fflush(stderr);
    }
    return code;
}
