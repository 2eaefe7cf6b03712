#include "core/config_store.h"

#include <chrono>
#include <optional>

#include "base/json.h"
#include "base/paths.h"
#include "base/record.h"
#include "platform/platform.h"

namespace {

// "launcher.json" holds a few short texts; anything larger is not ours and reads as no file.
constexpr uint64_t kMaxConfigBytes = 1 << 20;

constexpr auto kConfigFields = std::to_array<record::Field<Config>>({
    {"install_dir", &Config::InstallDir},
    {"iso_path", &Config::IsoPath},
    {"repo", &Config::Repo},
    {"channel", &Config::Channel},
    {"runner", &Config::Runner, record::Rule::omitEmpty},
});

}  // namespace

void decodeConfig(std::string_view text, Config &cfg) {
    if (auto j = parseJson(text)) (void)record::decode(*j, cfg, kConfigFields, record::WrongType::skip);
}

std::string encodeConfig(const Config &cfg) {
    return record::encode(cfg, kConfigFields).dump(2, ' ', false, ojson::error_handler_t::replace);
}

std::string configPath() {
    std::string dir = platform::userConfigDir();
    if (dir.empty()) dir = ".";
    return joinPath(joinPath(dir, "MRFPCPort"), "launcher.json");
}

std::string defaultInstallDir(const std::string &reference) {
    return joinPath(joinPath(platform::installVolume(reference), "Games"), "MRF PC Port");
}

namespace {

// The file's lock is held only while a small file is read and replaced.
constexpr auto kConfigLockWait = std::chrono::seconds(10);
constexpr const char *kConfigLockName = "launcher.json.lock";

// The configuration as loading gives it from text (empty: no file).
Config loadedFrom(const std::optional<std::string> &text) {
    Config c;
    c.Channel.clear();
    if (text) decodeConfig(*text, c);
    if (c.Repo.empty()) c.Repo = kDefaultRepo;
    if (c.Channel != "prerelease") c.Channel = "release";
    return c;
}

std::optional<std::string> readConfigText() {
    auto text = platform::readFile(configPath(), kMaxConfigBytes);
    if (!text) return std::nullopt;
    return std::move(*text);
}

}  // namespace

void ConfigStore::load() {
    Config c = loadedFrom(readConfigText());
    std::lock_guard lk(mu_);
    cfg_ = std::move(c);
}

Config ConfigStore::get() const {
    std::lock_guard lk(mu_);
    return cfg_;
}

Config ConfigStore::change(const std::function<void(Config &)> &fn) {
    std::lock_guard lk(mu_);
    fn(cfg_);
    return cfg_;
}

Config ConfigStore::update(const std::function<void(Config &)> &fn) {
    Config changed = change(fn);
    rewrite(fn);
    return changed;
}

void ConfigStore::save() {
    Config whole = get();
    rewrite([&](Config &c) { c = whole; });
}

void ConfigStore::rewrite(const std::function<void(Config &)> &fn) {
    std::lock_guard save(saveMu_);
    const std::string path = configPath();
    const std::string dir = parentDir(path);
    (void)platform::createDirs(dir);
    // Without the lock (a folder that cannot be written, a holder that never lets go) the change stays
    // in this process only: writing unlocked could undo another launcher's change.
    auto lock = platform::lockFolderWaiting(dir, kConfigLockName, kConfigLockWait);
    if (!lock || !lock->held()) return;
    Config fresh = loadedFrom(readConfigText());
    fn(fresh);
    (void)platform::writeFileAtomic(path, encodeConfig(fresh));
}
