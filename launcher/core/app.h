// The launcher's central controller: one App per window, holding the window host, the launcher
// configuration ("launcher.json"), the job flags and the running game. This header owns the
// configuration and its file, the state snapshot shown by the page, the job frame (runJob) and the page
// events (emit). The install and update workflows are methods of App defined in workflows.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/json.h"
#include "base/progress.h"
#include "core/window_host.h"
#include "core/workflows.h"

inline constexpr std::string_view kDefaultRepo = "Tarnwick/MRF-PC-Port";

// The launcher configuration; kept in "launcher.json" with these members in this order.
struct Config {
    std::string InstallDir;          // "install_dir": the install folder; empty when none chosen
    std::string IsoPath;             // "iso_path": the disc image of the last install
    std::string Repo{kDefaultRepo};  // "repo": release repository, owner/name
    std::string Channel{"release"};  // "channel": "release" or "prerelease"
};

// Applies the members of a "launcher.json" text to cfg the way loading does: missing members keep their
// value, unknown ones are ignored, a member of the wrong type is skipped, and a text that is not valid
// JSON changes nothing. The repository and channel rules are not applied here.
void decodeConfig(std::string_view text, Config &cfg);
// The file form: all four members in order, two-space indent, no final line break.
std::string encodeConfig(const Config &cfg);

// The full path of "launcher.json": the folder "MRFPCPort" in the user's configuration folder ("." when
// that cannot be determined).
std::string configPath();
// The default install folder for a reference path (the disc image of the last install); on Linux
// "Games/MRF PC Port" in the user's home folder whatever the reference.
std::string defaultInstallDir(const std::string &reference);

// A snapshot of what the page shows; computed afresh whenever asked for.
struct State {
    std::string LauncherVersion;  // "launcher_version"
    std::string InstallDir;       // "install_dir"
    std::string DefaultDir;       // "default_dir"
    std::string IsoPath;          // "iso_path"
    std::string Repo;             // "repo"
    std::string Channel;          // "channel"
    bool PortInstalled = false;   // "port_installed"
    bool GameInstalled = false;   // "game_installed"
    std::string GameError;        // "game_error", left out when empty
    std::string PatchVersion;     // "patch_version"
    std::string PatchDate;        // "patch_date"
    std::string PatchNotes;       // "patch_notes"
    bool Running = false;         // "running"
    bool Busy = false;            // "busy"
};
ojson toJson(const State &s);

// The running game process; defined by the game launch module.
struct GameProcess;

// The body of a job: runs on the job's thread, reports through the ProgressFn, returns its outcome.
using JobBody = std::function<Status(const ProgressFn &)>;

class App {
public:
    // w may be null: an App without a window sends no events (the shader cache window's App).
    explicit App(WindowHost *w = nullptr);
    // Raises the cancel flag and joins every thread the App started.
    ~App();
    App(const App &) = delete;
    App &operator=(const App &) = delete;

    WindowHost *w;
    // Guards cfg and game. Nothing that holds it may call state() or take it again.
    std::mutex mu;
    Config cfg;
    std::atomic<bool> busy{false};
    CancelFlag cancel{0};
    std::shared_ptr<GameProcess> game;
    std::chrono::system_clock::time_point gameFrom;
    // Raised first by the destructor: a game's watch lets go of a game that outlives the App.
    std::atomic<bool> closing{false};

    // Fills cfg from "launcher.json" and the defaults; never fails.
    void loadConfig();
    // Writes cfg to "launcher.json", replacing the file atomically; failures are ignored. Takes the lock
    // briefly to copy cfg, so the caller must not hold it.
    void saveConfig();
    // A copy of the configuration, taken under the lock.
    Config config();
    // Whether the App holds a running game process (under the lock).
    bool gameRunning();
    // The snapshot for the page, computed with the lock held.
    State state();

    // Starts body as the job `name` on a thread of its own, unless another job runs ("another operation
    // is already running"). The page then receives every report of the body as onProgress, the final
    // report ("<name> complete" or "<name> failed" with the error), and, after busy is cleared, onState.
    Status runJob(const std::string &name, JobBody body);
    // Sends event(payload) to the page: the JSON is encoded now, on the calling thread, and evaluated on
    // the window's thread as "window.<event> && window.<event>(<json>)". Does nothing without a window.
    void emit(const std::string &event, const ojson &payload);
    // The script text that emit evaluates.
    static std::string eventScript(const std::string &event, const ojson &payload);

    // Runs fn on a thread owned by the App; finished threads are joined when the next one starts, and
    // all of them by waitTasks() and the destructor.
    Status startTask(std::function<void()> fn);
    // Joins every thread started so far (and any they start meanwhile). Never call it from such a thread.
    void waitTasks();

    // Starts mrf.exe from the install folder once the port, the game files and the mods are in place; a
    // watch task later sends onGameExit and onState (launch.cpp).
    Status Launch();

    // Install and update workflows (workflows.cpp).
    Status Install(const InstallRequest &req);
    Status ApplyPatchFrom(const std::string &source, const std::string &file);
    Result<UpdateInfo> CheckUpdate();
    Result<ObtainedPatch> obtainPatch(const std::string &source, const std::string &file,
                                      const ProgressFn &report);

private:
    struct Task {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::mutex tasksMu_;
    std::list<Task> tasks_;
    // Serialises saves so that the file always ends with the newest configuration.
    std::mutex saveMu_;
};
