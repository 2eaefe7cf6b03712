// The shader cache builder: runs the game once over every campaign map with a build-run settings file
// ("logs/precache_settings.ini"), watches it, and turns the files the game writes ("logs/precache.json",
// "logs/paths.txt") into a status for the shader cache window; empties the game's shader cache folder.
// Also the shortcut beside the game that opens that window, and starting the window as its own process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "game/runner.h"

namespace platform {
class Process;
}

// The progress of a build: the format of "logs/precache.json" and what the window is sent.
struct PrecacheStatus {
    std::string
        State;  // "state": "idle", "starting", a running state of the game, "done", "failed", "cancelled"
    int64_t Index = 0;  // "index": 1-based number of the map being processed
    int64_t Total = 0;  // "total": number of maps
    std::string Map;    // "map": the current map
    std::string Phase;  // "phase": step within the map ("looking" and "compiling" weigh in the percentage)
    int64_t Pipelines = 0;  // "pipelines": shaders compiled so far
    double Elapsed = 0;     // "elapsed": seconds since the start
    double Percent = 0;     // "percent": 0 to 100
    std::string Message;    // "message": text for the user
    double CacheMB = 0;     // "cache_mb": size of the shader cache folder in MiB
    std::string CachePath;  // "cache_path": the shader cache folder
};

// The record as JSON, members in the order above.
ojson toJson(const PrecacheStatus &s);
// Decodes a progress file; a text that is not a JSON object of these members (any letter case) with
// the right types gives an empty record.
PrecacheStatus decodePrecache(std::string_view text);

// The campaign maps of an install folder: "game/marrowfall/maps/NAME.360.bsp" (any letter case), names
// in lower case, without "credits" and the "test..." maps, sorted.
std::vector<std::string> CampaignMaps(const std::string &installDir);
// The name=value lines of "logs/paths.txt" (later lines win); empty when the file is missing.
std::map<std::string, std::string> readPaths(const std::string &installDir);
// The total size of the files below dir, in MiB; unreadable entries are skipped, links not followed.
double dirSizeMB(const std::string &dir);
// The build-run settings: the user's settings text unchanged, then the builder's block whose values win
// under the last-value-wins rule.
std::string buildRunSettings(std::string_view userSettings, const std::vector<std::string> &maps);

// Writes the script that opens the shader cache window into the install folder ("Build Shader
// Cache.sh" on Linux), pointing at this launcher. Does nothing without a folder; failures are ignored.
void writeShaderCacheShortcut(const std::string &installDir);
// Starts this launcher again as its own process with "--shader-cache", without waiting.
Status openShaderCacheWindow();

// Brings the enabled mods into the game files and the settings file before a build.
using ApplyModsFn = std::function<Status(const std::string &installDir)>;
// Claims the install folder for a build; the claim is held until the build's game has ended.
using HoldFolderFn = std::function<Result<std::shared_ptr<void>>(const std::string &installDir)>;

// The folders that emptying a shader cache must leave alone, and every folder that holds one of them: the
// file system's root, the home folder, the folders in keep (the launcher's configuration folder), the
// install folder with its "game", "game/mods", "mods", "logs" and "prefix" folders, the prefix's "drive_c"
// and its users' Desktop, Documents, Downloads, Music, Pictures and Videos, and the desktop's folders of
// the user's files (platform::userFolders).
std::vector<std::string> keptFolders(const std::string &installDir, const std::vector<std::string> &keep);
// The shader cache folder that a "cache_root" value names, on this machine with every link resolved
// (a Windows build's "C:\..." through the prefix's drive mapping), or "refusing to delete %q" when it
// is relative, a root, a top-level folder, or one of the kept folders or a folder that holds one.
Result<std::string> cacheFolderToEmpty(const std::string &installDir, std::string_view reported,
                                       const std::vector<std::string> &keep);

// The builder of one shader cache window. Every member function may be called from any thread.
class shaderCache {
public:
    // start calls applyMods on the install folder before it writes the build-run settings; the default
    // applies the enabled mods of the mod library (ApplyMods).
    // start first claims the folder through hold, when given, and fails with its error.
    // A Windows mrf.exe runs through the runner at runnerChoice (the configuration's "runner"), else the
    // one found first. deleteCache never empties a folder in keep (the launcher's configuration folder)
    // or one that holds it, besides the folders keptFolders names, and empties under hold's claim.
    explicit shaderCache(std::string dir, ApplyModsFn applyMods = {}, HoldFolderFn hold = {},
                         std::string runnerChoice = {}, std::vector<std::string> keep = {});
    // Stops a running build (its game is killed) and waits for the watcher.
    ~shaderCache();
    shaderCache(const shaderCache &) = delete;
    shaderCache &operator=(const shaderCache &) = delete;

    // Begins a build and returns at once.
    Status start();
    // The status for the window.
    PrecacheStatus status();
    // Whether a build's game runs.
    bool running();
    // Stops a running build: its game is killed, with every process of the runner's group and what still
    // runs in a Wine prefix. Returns once the game has been collected (at most 10 s), so the status says
    // "cancelled" and a new build may start. Nothing happens without one.
    void cancel();
    // Empties the folder the game reported as its shader cache ("cache_root" of "logs/paths.txt"), once
    // cacheFolderToEmpty accepts it, while holding the install folder's claim.
    Status deleteCache();
    // "logs/precache.json" decoded; a missing or malformed file gives an empty record.
    PrecacheStatus readProgress();

private:
    void watch(std::shared_ptr<platform::Process> proc);

    const std::string dir;
    std::mutex mu;  // guards the fields below
    std::shared_ptr<platform::Process> game;
    std::optional<Runner> runner;  // the runner of the running build's game
    std::string state;             // empty (no build yet), "starting", "cancelled", "done" or "failed"
    std::string message;           // the outcome's text for the user
    int64_t total = 0;             // maps handed to the game
    std::chrono::steady_clock::time_point started;
    std::thread watcher;            // the task that waits for the game of the last build
    std::condition_variable ended;  // told when the watcher has let the game go
    ApplyModsFn applyMods;
    HoldFolderFn hold;
    std::shared_ptr<void> held;  // the claim of the running build
    std::string runnerChoice;
    std::vector<std::string> keep;
};
