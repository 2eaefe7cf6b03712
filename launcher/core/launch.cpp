// Starting the game from an App (the Launch button, the shader cache window's Play) and watching it to
// its end, which the page hears as onGameExit and onState.
#include <chrono>
#include <memory>
#include <optional>

#include "base/paths.h"
#include "core/app.h"
#include "disc/identify.h"
#include "game/runner.h"
#include "game/runtime.h"
#include "game/shadercache.h"
#include "mods/apply.h"
#include "platform/platform.h"

namespace {

constexpr const char *kVCRuntimeURL = "https://aka.ms/vs/17/release/vc_redist.x64.exe";
// How often a watch looks whether its App is closing while the game still runs.
constexpr auto kWatchPoll = std::chrono::milliseconds(250);

// Gives the job slot back on every path out of the launch preparation.
struct SlotGuard {
    JobRunner &jobs;
    ~SlotGuard() { jobs.release(); }
};

}  // namespace

// Waits for the game to end, then reports it: game cleared, onGameExit, onState. An App that closes
// first lets go of the game, which runs on.
void App::watchGame(std::shared_ptr<GameProcess> g) {
    const auto from = game_.startedAt();
    std::optional<int> code;
    while (!(code = g->proc->waitFor(kWatchPoll))) {
        if (closing_) return;
        // The page says the prefix is being prepared until the runner has made it.
        if (g->preparing && prefixReady(g->installDir, g->runner->kind)) {
            g->preparing = false;
            emit("onState", toJson(state()));
        }
    }
    g->preparing = false;
    std::string crash = crashText(g->installDir, from);
    game_.end(g);
    if (gameEnded_) gameEnded_(*code, crash);
    ojson exit = ojson::object();
    exit["code"] = *code;
    exit["crash"] = crash;
    emit("onGameExit", exit);
    emit("onState", toJson(state()));
}

Status App::Launch() {
    // Refused before any file is touched: the preparation writes gameinfo.xtx and the settings, which
    // neither a job nor a running game may see change. The slot keeps jobs out while it prepares.
    if (!jobs_.claim()) return fail("another operation is already running");
    SlotGuard slot{jobs_};
    if (game_.running()) return fail("the game is already running");

    const std::string dir = config().InstallDir;
    const std::string exe = joinPath(dir, "mrf.exe");
    if (!platform::statPath(exe)) return fail("the port is not installed yet - open Install first");
    // The state's readiness asks the same: a missing game file is told here, never as a mod problem.
    if (Status s = CheckInstalledGame(dir); !s) return s;
    // A Windows build runs through a runner, found before anything is written.
    const RunnerPlaces places = RunnerPlaces::fromEnvironment();
    auto chosen = runnerFor(exe, config().Runner, places);
    if (!chosen) return std::unexpected(chosen.error());
    const std::optional<Runner> &runner = *chosen;
    // Taken now and kept by the game until it ends: no other launcher writes into the folder under the
    // running game or starts a second game in its prefix; this App's own writes reuse it.
    auto lock = claimInstallFolder(dir);
    if (!lock) return std::unexpected(lock.error());
    if (auto applied = ApplyMods(dir); !applied)
        return wrap(applied.error(), "could not apply mods: {} (disable them on the Mods page)",
                    applied.error().message);
    if (auto systemDir = platform::vcRuntimeSystemDir(); systemDir && !hasVCRuntime(dir, *systemDir)) {
        platform::openURL(kVCRuntimeURL);
        return fail(
            "the Microsoft Visual C++ 2015-2022 runtime (x64) is not installed. Your browser is downloading "
            "it now - run the installer, then press Launch again");
    }
    writeShaderCacheShortcut(dir);

    const bool preparing = runner && !prefixReady(dir, runner->kind);
    auto proc = startGame(exe, dir, {}, runner, places, launchSwitches(config()));
    if (!proc) return wrap(proc.error(), "could not start mrf.exe: {}", proc.error().message);
    auto g = std::make_shared<GameProcess>(*proc, dir, runner);
    g->preparing = preparing;
    if (Status s = game_.begin(g, std::move(*lock)); !s) {
        g->proc->killGroup();
        g->proc->wait();
        return s;
    }
    if (Status s = jobs_.startTask([this, g] { watchGame(g); }); !s) {
        // Unwatched, the game would count as running for ever: better not to leave it behind.
        g->proc->killGroup();
        g->proc->wait();
        game_.end(g);
        return wrap(s.error(), "could not start mrf.exe: {}", s.error().message);
    }
    return ok();
}

ojson App::launchSwitchesJson() const {
    return switchesJson(launchSwitches(config()), findSwitchTools(RunnerPlaces::fromEnvironment().path));
}

ojson App::setLaunchSwitches(const LaunchSwitches &s) {
    config_.update([&](Config &c) {
        c.MangoHud = s.mangohud;
        c.GameMode = s.gamemode;
        c.Gamescope = s.gamescope;
        c.GamescopeWidth = s.width;
        c.GamescopeHeight = s.height;
        c.FrameLimit = s.frameLimit;
    });
    return launchSwitchesJson();
}
