#include "core/config_store.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/format.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/record.h"
#include "platform/platform.h"

namespace {

// "launcher.json" holds a few short texts; anything larger is not ours and reads as no file.
constexpr uint64_t kMaxConfigBytes = 1 << 20;
// Members of others are kept only from a file nested no deeper than this.
constexpr size_t kMaxKeptDepth = 32;

constexpr auto kConfigFields = std::to_array<record::Field<Config>>({
    {"install_dir", &Config::InstallDir},
    {"iso_path", &Config::IsoPath},
    {"repo", &Config::Repo},
    {"channel", &Config::Channel},
    {"runner", &Config::Runner, record::Rule::omitEmpty},
    {"mangohud", &Config::MangoHud, record::Rule::omitZero},
    {"gamemode", &Config::GameMode, record::Rule::omitZero},
    {"gamescope", &Config::Gamescope, record::Rule::omitZero},
    {"gamescope_width", &Config::GamescopeWidth, record::Rule::omitZero},
    {"gamescope_height", &Config::GamescopeHeight, record::Rule::omitZero},
    {"gamescope_frame_limit", &Config::FrameLimit, record::Rule::omitZero},
});

bool ourMember(std::string_view key) {
    return std::any_of(kConfigFields.begin(), kConfigFields.end(),
                       [&](const auto &f) { return equalsFoldAscii(f.key, key); });
}

}  // namespace

void decodeConfig(std::string_view text, Config &cfg) {
    if (auto j = parseJson(text)) (void)record::decode(*j, cfg, kConfigFields, record::WrongType::skip);
}

namespace {

// How deeply a text's arrays and objects nest (brackets inside strings not counted).
size_t nestingDepth(std::string_view text) {
    size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

std::string encodeConfig(const Config &cfg, std::string_view kept) {
    ojson j = record::encode(cfg, kConfigFields);
    // Members that another launcher (a newer one, a tool) wrote stay, after ours; a text nested deeper
    // than any configuration is not one to keep.
    if (!kept.empty() && nestingDepth(kept) <= kMaxKeptDepth) {
        ojson old = ojson::parse(kept, nullptr, false);
        if (old.is_object())
            for (auto &[key, value] : old.items())
                if (!ourMember(key)) j[key] = value;
    }
    return j.dump(2, ' ', false, ojson::error_handler_t::replace);
}

LaunchSwitches launchSwitches(const Config &cfg) {
    return {cfg.MangoHud,       cfg.GameMode,        cfg.Gamescope,
            cfg.GamescopeWidth, cfg.GamescopeHeight, cfg.FrameLimit};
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
    // A number the switches do not take (edited by hand) falls back to its default.
    LaunchSwitches numbers;
    numbers.width = c.GamescopeWidth;
    if (!checkSwitches(numbers)) c.GamescopeWidth = 0;
    numbers = {};
    numbers.height = c.GamescopeHeight;
    if (!checkSwitches(numbers)) c.GamescopeHeight = 0;
    numbers = {};
    numbers.frameLimit = c.FrameLimit;
    if (!checkSwitches(numbers)) c.FrameLimit = 0;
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
    std::optional<std::string> text = readConfigText();
    Config fresh = loadedFrom(text);
    fn(fresh);
    (void)platform::writeFileAtomic(path, encodeConfig(fresh, text ? std::string_view(*text) : ""));
}
