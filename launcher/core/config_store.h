// The launcher configuration ("launcher.json") and the store that holds it: loaded once, changed only
// through a function applied under the store's lock, and saved after each change.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

inline constexpr std::string_view kDefaultRepo = "Tarnwick/MRF-PC-Port";

// The launcher configuration; kept in "launcher.json" with these members in this order.
struct Config {
    std::string InstallDir;          // "install_dir": the install folder; empty when none chosen
    std::string IsoPath;             // "iso_path": the disc image of the last install
    std::string Repo{kDefaultRepo};  // "repo": release repository, owner/name
    std::string Channel{"release"};  // "channel": "release" or "prerelease"
    std::string Runner{};            // "runner": the chosen runner's path; empty: automatic, not written
};

// Applies the members of a "launcher.json" text to cfg the way loading does: missing members keep their
// value, unknown ones are ignored, a member of the wrong type is skipped, and a text that is not valid
// JSON changes nothing. The repository and channel rules are not applied here.
void decodeConfig(std::string_view text, Config &cfg);
// The file form: the four members in order, then "runner" when one was chosen; two-space indent, no final
// line break.
std::string encodeConfig(const Config &cfg);

// The full path of "launcher.json": the folder "MRFPCPort" in the user's configuration folder ("." when
// that cannot be determined).
std::string configPath();
// The default install folder for a reference path (the disc image of the last install); on Linux
// "Games/MRF PC Port" in the user's home folder whatever the reference.
std::string defaultInstallDir(const std::string &reference);

class ConfigStore {
public:
    // Fills the configuration from "launcher.json" and the defaults (an unknown channel becomes
    // "release", an empty repository the default one); never fails.
    void load();
    // A copy of the configuration.
    Config get() const;
    // Applies change to the configuration under the lock and returns the changed copy; update then
    // saves it, change does not (the file keeps what it held).
    Config change(const std::function<void(Config &)> &fn);
    Config update(const std::function<void(Config &)> &fn);
    // Writes the configuration to "launcher.json", replacing the file atomically; failures are ignored.
    // Saves are serialised and each writes the configuration as it is then, so the file always ends
    // with the newest one.
    void save();

private:
    mutable std::mutex mu_;
    Config cfg_;
    std::mutex saveMu_;
};
