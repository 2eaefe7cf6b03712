/*
 * Ties the stored configuration, the single job slot and the game session to the page's
 * operations. Setters check their input, save through config_ and answer with a fresh state().
 * runJob claims the slot, runs the body on a task thread and sends its progress, a final report
 * and the new state through emit, which hands a script to the window's thread.
 */
#include "core/app.h"

#include <exception>
#include <utility>

#include "base/format.h"
#include "base/paths.h"
#include "core/install_workflow.h"
#include "disc/identify.h"
#include "game/runner.h"
#include "patch/manifest.h"
#include "patch/version.h"

namespace {

// With the replace handler, invalid UTF-8 in a path or message becomes a replacement character;
// the default handler would throw.
std::string dumpCompact(const ojson &j) {
    return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

}  // namespace

App::App(WindowHost *host) : w_(host) {}

// The flags go up before the join, otherwise the destructor would wait for a running job to finish
// all its work.
App::~App() {
    close();
    jobs_.waitTasks();
}

void App::close() {
    closing_ = 1;
    // The window is gone; a running job stops at its next step instead of finishing unseen.
    jobs_.cancel();
}

void App::loadConfig() {
    config_.load();
}

void App::saveConfig() {
    config_.save();
}

Config App::config() const {
    return config_.get();
}

void App::updateConfig(const std::function<void(Config &)> &change) {
    config_.update(change);
}

void App::useConfig(const std::function<void(Config &)> &change) {
    config_.change(change);
}

Result<State> App::setInstallDir(const std::string &entered) {
    std::string path = expandHome(entered);
    if (!path.empty() && !isAbsolutePath(path)) return fail("enter a full path");
    config_.update([&](Config &c) { c.InstallDir = path; });
    return state();
}

Result<State> App::setChannel(const std::string &channel) {
    if (channel != "release" && channel != "prerelease") return fail("unknown channel {}", quote(channel));
    config_.update([&](Config &c) { c.Channel = channel; });
    return state();
}

Result<State> App::setRunner(const std::string &path) {
    if (!path.empty())
        if (auto r = runnerAt(path, RunnerPlaces::fromEnvironment()); !r) return std::unexpected(r.error());
    config_.update([&](Config &c) { c.Runner = path; });
    return state();
}

Result<std::shared_ptr<void>> App::holdInstallFolder(const std::string &dir) {
    if (auto kept = game_.folderLock(dir)) {
        // Members are destroyed in reverse order, so the turn on playWrites_ ends before the
        // game's lock is let go. The mutex is not recursive: a thread that holds one result must
        // drop it, on that same thread, before asking again.
        struct Turn {
            std::shared_ptr<void> lock;
            std::unique_lock<std::mutex> turn;
        };
        return std::shared_ptr<void>(
            std::make_shared<Turn>(Turn{std::move(kept), std::unique_lock(playWrites_)}));
    }
    return claimInstallFolder(dir);
}

void App::waitForGame() {
    if (auto g = game_.current()) {
        g->proc->wait();
        game_.end(g);
    }
}

bool App::gameRunning() const {
    return game_.running();
}

State App::state() {
    State s;
    s.LauncherVersion = std::string(kLauncherVersion);
    // One copy serves the whole snapshot, so its settings agree even if a setter runs during the
    // slow checks below.
    Config c = config_.get();
    s.InstallDir = c.InstallDir;
    s.IsoPath = c.IsoPath;
    s.Repo = c.Repo;
    s.Channel = c.Channel;
    s.Busy = jobs_.busy();
    s.Running = game_.running();
    // The install folder is examined without any lock held: reading the game's files takes a while.
    s.DefaultDir = defaultInstallDir(s.IsoPath);
    if (!s.InstallDir.empty()) {
        s.PortInstalled = platform::statPath(joinPath(s.InstallDir, "mrf.exe")).has_value();
        // The same check as Launch's: "ready" means Launch finds every game file it needs.
        if (auto g = CheckInstalledGame(s.InstallDir))
            s.GameInstalled = true;
        else
            s.GameError = g.error().message;
        if (auto m = ReadInstalledManifest(s.InstallDir)) {
            s.PatchVersion = m->Version;
            s.PatchDate = m->BuildDate;
            s.PatchNotes = m->Notes;
        }
        if (s.PortInstalled && isWindowsProgram(joinPath(s.InstallDir, "mrf.exe"))) {
            RunnerPlaces places = RunnerPlaces::fromEnvironment();
            s.Runners = findRunners(places);
            s.RunnerChoice = c.Runner;
            // Without a saved choice the first runner found is used directly. If none was found,
            // chooseRunner gets the empty choice and its error becomes RunnerError.
            auto chosen = c.Runner.empty() && !s.Runners.empty() ? Result<Runner>(s.Runners.front())
                                                                 : chooseRunner(c.Runner, places);
            if (chosen)
                s.ActiveRunner = *chosen;
            else
                s.RunnerError = chosen.error().message;
        }
    }
    if (auto g = game_.current()) s.Preparing = g->preparing;
    return s;
}

// Success here means only that the thread started; the body's own outcome reaches the page in the
// final report.
Status App::runJob(const std::string &name, JobBody body) {
    // Claimed on the calling thread, so of two quick calls the second is refused before it starts
    // a thread.
    if (!jobs_.claim()) return fail("another operation is already running");
    auto started = jobs_.startTask([this, name, body = std::move(body)] {
        ProgressFn report = [this](const Progress &p) { emit("onProgress", progressJson(p)); };
        Status result;
        // Exceptions become a failed Status so that the final report and the release of the slot
        // still follow.
        try {
            result = body(report);
        } catch (const std::exception &e) {
            result = fail("{}", e.what());
        } catch (...) {
            result = fail("unexpected failure");
        }
        Progress final;
        final.Done = true;
        // Success is tested before the cancel flag: a body that finishes despite a late cancel is
        // reported as complete.
        if (result) {
            final.Stage = name + " complete";
            final.Percent = 100;
        } else if (jobs_.cancelFlag().load() != 0) {
            // The player asked the job to stop and it stopped: not a failure.
            final.Stage = name + " cancelled";
            final.Cancelled = true;
        } else {
            final.Stage = name + " failed";
            final.Error = result.error().message;
        }
        emit("onProgress", progressJson(final));
        // state() reads jobs_.busy(), so the slot must be free first or the page would be told
        // that the job still runs.
        jobs_.release();
        emit("onState", toJson(state()));
    });
    // No thread exists to free the slot in this case; keeping it would refuse every later job.
    if (!started) jobs_.release();
    return started;
}

// Event "onState" with {"a":1} gives window.onState && window.onState({"a":1}), which does nothing
// while the page has no such handler.
std::string App::eventScript(const std::string &event, const ojson &payload) {
    return fmt::format("window.{0} && window.{0}({1})", event, dumpCompact(payload));
}

void App::emit(const std::string &event, const ojson &payload) {
    if (!w_) return;
    WindowHost *host = w_;
    // The script is built during capture, so payload need not outlive this call. The host must
    // outlive the queued call, which uses its pointer but not this App.
    host->dispatch([host, script = eventScript(event, payload)] { host->eval(script); });
}
