#include "core/config_store.h"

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

void ConfigStore::load() {
    Config c;
    c.Channel.clear();
    if (auto text = platform::readFile(configPath(), kMaxConfigBytes)) decodeConfig(*text, c);
    if (c.Repo.empty()) c.Repo = kDefaultRepo;
    if (c.Channel != "prerelease") c.Channel = "release";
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
    save();
    return changed;
}

void ConfigStore::save() {
    std::lock_guard save(saveMu_);
    std::string text = encodeConfig(get());
    std::string path = configPath();
    (void)platform::createDirs(parentDir(path));
    (void)platform::writeFileAtomic(path, text);
}
