// The launcher's central controller: one App per window. It composes the configuration store, the job
// runner and the game session, and offers the window's operations as methods: the configuration and the
// state snapshot (app.cpp), the job frame (runJob) and the page events (emit), the install and update
// workflows (install_workflow.cpp, update_workflow.cpp), the writes into the install folder under its
// lock, and the game launch (launch.cpp).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/progress.h"
#include "core/config_store.h"
#include "core/game_session.h"
#include "core/install_lock.h"
#include "core/job_runner.h"
#include "core/records.h"
#include "core/window_host.h"
#include "patch/manifest.h"
#include "patch/restore.h"
#include "platform/platform.h"

struct ReleaseInfo;

// The body of a job: runs on the job's thread, reports through the ProgressFn, returns its outcome.
using JobBody = std::function<Status(const ProgressFn &)>;

class App {
public:
    // w may be null: an App without a window sends no events (the shader cache window's App).
    explicit App(WindowHost *w = nullptr);
    // Raises the cancel flags (the running job's and that of calls under way) and joins every thread the
    // App started. A running game is let go: it keeps running and its end is reported to nobody.
    ~App();
    App(const App &) = delete;
    App &operator=(const App &) = delete;

    // The window is closing: raises the cancel flags, so that the running job stops at its next step and
    // calls under way (network requests, adding a mod) end within about a second. The window calls it
    // before it waits for its calls; the destructor calls it too.
    void close();

    // The window that receives the events; set once, before any job starts.
    void setWindow(WindowHost *w) { w_ = w; }

    // Fills the configuration from "launcher.json" and the defaults; never fails.
    void loadConfig();
    // Writes the configuration to "launcher.json" (see ConfigStore::save).
    void saveConfig();
    // A copy of the configuration.
    Config config() const;
    // Changes the configuration through change and saves it.
    void updateConfig(const std::function<void(Config &)> &change);
    // Changes the configuration of this App only; "launcher.json" keeps what it holds.
    void useConfig(const std::function<void(Config &)> &change);
    // The page's setters: each saves the configuration and answers the new state. An install folder must
    // be a full path or empty ("enter a full path"); the channel "release" or "prerelease".
    Result<State> setInstallDir(const std::string &path);
    Result<State> setChannel(const std::string &channel);
    // The page's choice of the runner that starts a Windows mrf.exe: empty for the automatic choice (which
    // launcher.json then leaves out), or the path of a runner the launcher found itself (findRunners) or
    // already holds as the choice. Any other path is refused before anything runs: the page never names a
    // program for the launcher to start.
    Result<State> setRunner(const std::string &path);
    // A runner program elsewhere, as the player picked it in the launcher's own file picker: checked
    // (runnerAt) and saved as the choice.
    Result<State> useRunnerProgram(const std::string &path);

    // Whether the App holds a running game process.
    bool gameRunning() const;
    // Whether a job runs.
    bool busy() const { return jobs_.busy(); }
    // The snapshot for the page.
    State state();

    // Starts body as the job `name` on a thread of its own, unless another job runs ("another operation
    // is already running"). The page then receives every report of the body as onProgress, the final
    // report ("<name> complete", "<name> failed" with the error, or "<name> cancelled" with "cancelled"
    // true when the body failed after the player cancelled), and, after busy is cleared, onState.
    Status runJob(const std::string &name, JobBody body);
    // Asks the running job to stop (the page's cancelJob).
    void cancelJob() { jobs_.cancel(); }
    // Whether the running job was asked to stop.
    bool cancelRequested() const { return jobs_.cancelFlag().load() != 0; }
    // Sends event(payload) to the page: the JSON is encoded now, on the calling thread, and evaluated on
    // the window's thread as "window.<event> && window.<event>(<json>)". Does nothing without a window.
    void emit(const std::string &event, const ojson &payload);
    // The script text that emit evaluates.
    static std::string eventScript(const std::string &event, const ojson &payload);

    // Runs fn on a thread owned by the App; finished threads are joined when the next one starts, and
    // all of them by waitTasks() and the destructor.
    Status startTask(std::function<void()> fn) { return jobs_.startTask(std::move(fn)); }
    // Joins every thread started so far (and any they start meanwhile). Never call it from such a thread.
    void waitTasks() { jobs_.waitTasks(); }

    // Runs write(dir, stop) for the configured install folder while holding the folder's lock: fails with
    // `noFolder` when none is configured and with "another launcher is working on this install folder"
    // when another writer holds it. A missing folder is created first. stop is raised when the App closes.
    template <class Fn>
    auto writeInstallFolder(std::string_view noFolder, Fn &&write)
        -> std::invoke_result_t<Fn, const std::string &, const CancelFlag &> {
        std::string dir = config().InstallDir;
        if (dir.empty()) return fail("{}", noFolder);
        // The writers create what they write into; the folder itself comes first, so that it can be locked.
        if (Status made = platform::createDirs(dir); !made) return std::unexpected(made.error());
        auto lock = holdInstallFolder(dir);
        if (!lock) return std::unexpected(lock.error());
        return write(dir, closing_);
    }
    // The install folder's lock for one write: while this App's game runs from dir, the lock the game
    // keeps (the page's writes during play take turns on it); otherwise the folder's own lock, taken now
    // ("another launcher is working on this install folder" when another writer holds it).
    Result<std::shared_ptr<void>> holdInstallFolder(const std::string &dir);
    // Waits until the game this App started has ended, the install folder's lock kept meanwhile (a window
    // that closes during play calls it, so no other launcher writes under the running game).
    void waitForGame();
    // Hears of the end of each game this App starts, with its exit code and the crash text of its run (a
    // face without a page: --play). Called on the watch's thread; set before Launch.
    void onGameEnded(std::function<void(int code, const std::string &crash)> fn) {
        gameEnded_ = std::move(fn);
    }

    // Starts mrf.exe from the install folder once no job and no game runs and the port, the game files
    // and the mods are in place, inside the launch switches that are on; a watch task later sends
    // onGameExit and onState (launch.cpp).
    Status Launch();
    // The Play page's launch switches (switchesJson): the programs found on the search path and what
    // launcher.json holds (launch.cpp).
    ojson launchSwitchesJson() const;
    // Saves the page's switches into launcher.json and answers them as launchSwitchesJson does.
    ojson setLaunchSwitches(const LaunchSwitches &s);

    // Install and update workflows (install_workflow.cpp, update_workflow.cpp).
    Status Install(const InstallRequest &req);
    Status ApplyPatchFrom(const std::string &source, const std::string &file);
    Result<UpdateInfo> CheckUpdate();
    // The patch the configured installation can go back to from its backup (patch/restore.h), if any.
    std::optional<PreviousPatch> previousPatch();
    // Starts the job "Restore", which puts back `version`, the previous patch, and keeps the installed one
    // in its backup. Refused before the job without an install folder or while the game runs.
    Status RestorePrevious(const std::string &version);
    // The releases of the configured repository and channel.
    Result<std::vector<ReleaseInfo>> ListReleases();
    // found hears of the release a "github" source downloads from, before the download starts.
    Result<ObtainedPatch> obtainPatch(const std::string &source, const std::string &file,
                                      const ProgressFn &report,
                                      const std::function<void(const ReleaseInfo &)> &found = {});
    // The space an install request needs at its install folder, and the space free there.
    Result<InstallSpace> installSpace(const InstallRequest &req);

    // The "Verify" job over the configured installation (verify_workflow.cpp): every game and patch file
    // read and compared with the records; source makes the record of an install that has none (empty:
    // the configured disc image). The result is kept in the install folder (LastVerifyResult).
    Status VerifyFiles(const std::string &source);
    // The "Repair" job: what the last verification found damaged, put back from the disc image or game
    // folder (source; empty: the one the install recorded) and from the installed patch's package
    // (patchFile; empty: downloaded from the release of that version).
    Status RepairFiles(const std::string &source, const std::string &patchFile);

private:
    // The checks of Install made before its job starts: the game's source, the patch (a local package
    // must read as one this launcher installs; its manifest goes to *patch), and that the install folder
    // can be written.
    Status checkInstallRequest(const InstallRequest &req, const std::string &dir,
                               std::optional<PatchManifest> *patch);
    // Looks up the newest release of the configured repository and channel, telling the page first.
    Result<ReleaseInfo> latestPatchRelease(const ProgressFn &report);
    void watchGame(std::shared_ptr<GameProcess> g);

    WindowHost *w_;
    std::function<void(int, const std::string &)> gameEnded_;
    ConfigStore config_;
    GameSession game_;
    // The page's writes during play take turns on the lock the game keeps.
    std::mutex playWrites_;
    // Raised first by the destructor: calls under way (network, mod adding) end, a game's watch lets go.
    CancelFlag closing_{0};
    // Last member: destroyed first, so its threads are joined while everything they use still exists.
    JobRunner jobs_;
};
