// Starting the game from an App (the Launch button, the shader cache window's Play) and watching it to
// its end, which the page hears as onGameExit and onState.
#include <chrono>
#include <memory>
#include <optional>

#include "base/paths.h"
#include "core/app.h"
#include "disc/identify.h"
#include "game/runtime.h"
#include "game/shadercache.h"
#include "mods/apply.h"
#include "platform/platform.h"

namespace {

constexpr const char *kVCRuntimeURL = "https://aka.ms/vs/17/release/vc_redist.x64.exe";
// How often a watch looks whether its App is closing while the game still runs.
constexpr auto kWatchPoll = std::chrono::milliseconds(250);

// Waits for the game to end, then reports it: game cleared, onGameExit, onState. An App that closes
// first lets go of the game, which runs on.
void watchGame(App &app, std::shared_ptr<GameProcess> g, std::chrono::system_clock::time_point from) {
    std::optional<int> code;
    while (!(code = g->proc->waitFor(kWatchPoll)))
        if (app.closing) return;
    std::string crash = crashText(g->installDir, from);
    {
        std::lock_guard lock(app.mu);
        if (app.game == g) app.game.reset();
    }
    ojson exit = ojson::object();
    exit["code"] = *code;
    exit["crash"] = crash;
    app.emit("onGameExit", exit);
    app.emit("onState", toJson(app.state()));
}

}  // namespace

Status App::Launch() {
    const std::string dir = config().InstallDir;
    const std::string exe = joinPath(dir, "mrf.exe");
    if (!platform::statPath(exe)) return fail("the port is not installed yet - open Install first");
    if (Status s = ValidateGameFolder(platform::foldedPath(dir, "game")); !s)
        return wrap(s.error(), "game files are missing or incomplete ({}) - run Install again",
                    s.error().message);
    if (auto applied = ApplyMods(dir); !applied)
        return wrap(applied.error(), "could not apply mods: {} (disable them on the Mods page)",
                    applied.error().message);
    if (auto systemDir = platform::vcRuntimeSystemDir(); systemDir && !hasVCRuntime(dir, *systemDir)) {
        platform::openURL(kVCRuntimeURL);
        return fail(
            "the Microsoft Visual C++ 2015-2022 runtime (x64) is not installed. Your browser is downloading "
            "it now - run the installer, then press Launch again");
    }

    std::lock_guard lock(mu);
    if (game) return fail("the game is already running");
    writeShaderCacheShortcut(dir);
    auto proc = platform::startProcess(exe, {}, dir);
    if (!proc) return wrap(proc.error(), "could not start mrf.exe: {}", proc.error().message);
    auto g = std::make_shared<GameProcess>(GameProcess{*proc, dir});
    game = g;
    gameFrom = std::chrono::system_clock::now();
    if (Status s = startTask([this, g, from = gameFrom] { watchGame(*this, g, from); }); !s) {
        // Unwatched, the game would count as running for ever: better not to leave it behind.
        g->proc->kill();
        g->proc->wait();
        game.reset();
        return wrap(s.error(), "could not start mrf.exe: {}", s.error().message);
    }
    return ok();
}
