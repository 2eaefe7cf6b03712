// The launcher configuration ("launcher.json") and the store that holds it: loaded once, changed only
// through a function applied under the store's lock. Each saved change re-reads the file under a kernel
// lock shared with every other launcher process ("launcher.json.lock" in the configuration folder),
// applies only itself and replaces the file, so two launchers never undo each other's changes.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "game/switches.h"

inline constexpr std::string_view kDefaultRepo = "Tarnwick/MRF-PC-Port";

// The launcher configuration; kept in "launcher.json" with these members in this order.
struct Config {
    std::string InstallDir;          // "install_dir": the install folder; empty when none chosen
    std::string IsoPath;             // "iso_path": the disc image of the last install
    std::string Repo{kDefaultRepo};  // "repo": release repository, owner/name
    std::string Channel{"release"};  // "channel": "release" or "prerelease"
    std::string Runner{};            // "runner": the chosen runner's path; empty: automatic, not written
    // The Linux players' launch switches (game/switches.h), each written only when set.
    bool MangoHud = false;    // "mangohud": the overlay
    bool GameMode = false;    // "gamemode": gamemoderun
    bool Gamescope = false;   // "gamescope"
    int GamescopeWidth = 0;   // "gamescope_width": its output size; 0: the default
    int GamescopeHeight = 0;  // "gamescope_height"
    int FrameLimit = 0;       // "gamescope_frame_limit": frames per second; 0: none
};

// The launch switches the configuration holds.
LaunchSwitches launchSwitches(const Config &cfg);

// Applies the members of a "launcher.json" text to cfg the way loading does: missing members keep their
// value, unknown ones are ignored, a member of the wrong type is skipped, and a text that is not valid
// JSON changes nothing. The repository and channel rules are not applied here.
void decodeConfig(std::string_view text, Config &cfg);
// The file form: the four members in order, then "runner" when one was chosen and the launch switches
// that are set, then the members of the JSON object in `kept` (the file as it was) that are not ours, in
// their order (none when kept is not such an object or nests deeper than a configuration does); two-space
// indent, no final line break.
std::string encodeConfig(const Config &cfg, std::string_view kept = {});

// The full path of "launcher.json": the folder "MRFPCPort" in the user's configuration folder ("." when
// that cannot be determined).
std::string configPath();
// The default install folder for a reference path (the disc image of the last install); on Linux
// "Games/MRF PC Port" in the user's home folder whatever the reference.
std::string defaultInstallDir(const std::string &reference);

class ConfigStore {
public:
    // Fills the configuration from "launcher.json" and the defaults (an unknown channel becomes
    // "release", an empty repository the default one, numbers the launch switches do not take 0);
    // never fails.
    void load();
    // A copy of the configuration.
    Config get() const;
    // Applies change to the configuration under the lock and returns the changed copy; the file keeps
    // what it held.
    Config change(const std::function<void(Config &)> &fn);
    // Applies fn to this store's configuration and to "launcher.json" as it is now: under the file's
    // lock, the file is read afresh (as load reads it), changed by fn alone and replaced atomically, so
    // members other processes changed meanwhile stay. Failures to read or write are ignored.
    Config update(const std::function<void(Config &)> &fn);
    // Writes the whole configuration to "launcher.json" under the file's lock, replacing it atomically;
    // failures are ignored.
    void save();

private:
    // Reads, changes and writes the file under its lock (serialised within the process too).
    void rewrite(const std::function<void(Config &)> &fn);
    mutable std::mutex mu_;
    Config cfg_;
    std::mutex saveMu_;
};
