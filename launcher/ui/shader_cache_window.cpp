// The shader cache window ("--shader-cache"): its start-up, its seven bound functions, loop and end.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "base/paths.h"
#include "core/app.h"
#include "disc/identify.h"
#include "game/shadercache.h"
#include "platform/platform.h"
#include "ui/bridge.h"
#include "ui/hosts.h"
#include "ui/pages.h"
#include "ui/window_startup.h"
#include "ui/windows.h"

namespace {

// Ends the window's run a moment after "Play game" has started the game. Owned by the window's run and
// stopped before the host goes: a stop during the delay ends the wait at once, and the host is never
// touched afterwards.
class CloseTimer {
public:
    explicit CloseTimer(WindowHost &host) : host_(host) {}
    ~CloseTimer() { stop(); }
    CloseTimer(const CloseTimer &) = delete;
    CloseTimer &operator=(const CloseTimer &) = delete;

    // Starts the delay, unless it already runs or the timer is stopped.
    void start(std::chrono::milliseconds delay) {
        std::lock_guard lock(mu_);
        if (stopped_ || thread_.joinable()) return;
        thread_ = std::thread([this, delay] {
            std::unique_lock lock(mu_);
            if (!cv_.wait_for(lock, delay, [&] { return stopped_; })) host_.terminate();
        });
    }

    void stop() {
        {
            std::lock_guard lock(mu_);
            stopped_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    WindowHost &host_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stopped_ = false;
    std::thread thread_;
};

// The configured install folder, else the folder of the launcher's own executable.
std::string shaderCacheFolder(App &app) {
    std::string dir = app.config().InstallDir;
    if (!dir.empty()) return dir;
    auto self = platform::selfExePath();
    if (!self) return {};
    return parentDir(*self);
}

Status bindShaderCacheFunctions(WindowHost &host, App &app, shaderCache &cache, CloseTimer &closer,
                                const std::string &dir) {
    using bridge::typed;
    WindowHost *w = &host;
    shaderCache *sc = &cache;
    struct Binding {
        const char *name;
        WindowHost::BoundFn fn;
    };
    std::vector<Binding> table;
    table.push_back({"scStatus", typed([sc] { return sc->status(); })});
    table.push_back({"scStart", typed([sc] { return sc->start(); })});
    table.push_back({"scCancel", typed([sc] { sc->cancel(); })});
    table.push_back({"scDelete", typed([sc] { return sc->deleteCache(); })});
    table.push_back({"scPlay", typed([a = &app, c = &closer, dir]() -> Status {
                         a->useConfig([&](Config &cfg) { cfg.InstallDir = dir; });
                         if (auto st = a->Launch(); !st) return st;
                         // The window closes a moment later; the game keeps running.
                         c->start(std::chrono::milliseconds(800));
                         return ok();
                     })});
    // Whether the folder holds an installed game: the port and the game files Launch needs (the same
    // check as the launcher's readiness). The page offers nothing to build or play without one.
    table.push_back({"scInstalled", typed([dir] {
                         return !dir.empty() && platform::statPath(joinPath(dir, "mrf.exe")).has_value() &&
                                CheckInstalledGame(dir).has_value();
                     })});
    table.push_back({"scExit", typed([sc, w] {
                         sc->cancel();
                         w->terminate();
                     })});
    for (Binding &b : table)
        if (auto st = host.bind(b.name, std::move(b.fn)); !st) return st;
    return ok();
}

}  // namespace

int runShaderCacheWindow() {
    // The App has no window: it only launches the game, and a game's end goes to nobody.
    App app;
    app.loadConfig();
    std::string dir = shaderCacheFolder(app);
    // Emptying the cache never reaches the launcher's own configuration folder.
    shaderCache cache(dir, {}, claimInstallFolder, app.config().Runner, {parentDir(configPath())});

    WindowOptions opts;
    opts.title = "Marrowfall - Shader Cache";
    opts.width = 720;
    opts.height = 470;
    opts.debug = false;
    opts.dataDir = webviewDataDir();
    opts.pageLabel = "Shader cache page";
    opts.openUrl = platform::openURL;
    opts.busy = [&cache] { return cache.running(); };
    auto created = createWindowHost(opts);
    if (!created) {
        reportNoWindow("tool", created.error());
        return 1;
    }
    std::unique_ptr<WindowHost> host = std::move(*created);
    CloseTimer closer(*host);
    host->setMinSize(640, 430);
    if (auto st = bindShaderCacheFunctions(*host, app, cache, closer, dir); !st) {
        std::fprintf(stderr, "%s\n", st.error().message.c_str());
        return 1;
    }
    host->loadHtml(std::string(kShaderCachePage));
    host->run();
    cache.cancel();  // a build still running is stopped and its game killed
    closer.stop();   // a stopped timer never starts again, so the host is not touched after this
    host->destroy();
    std::fflush(nullptr);
    // A game started by "Play game" keeps running with the window gone; the process stays until it ends,
    // so that the install folder stays locked against other launchers meanwhile.
    app.waitForGame();
    return 0;
}
