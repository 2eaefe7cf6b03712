#include "core/app.h"

#include <exception>
#include <system_error>
#include <utility>

#include "base/paths.h"
#include "disc/identify.h"
#include "patch/manifest.h"
#include "patch/version.h"
#include "platform/platform.h"

namespace {

// "launcher.json" holds four short texts; anything larger is not ours and reads as no file.
constexpr uint64_t kMaxConfigBytes = 1 << 20;

void takeString(const json &obj, std::string_view key, std::string &field) {
    const json *m = findMemberFold(obj, key);
    if (m && m->is_string()) field = m->get<std::string>();
}

std::string dumpCompact(const ojson &j) {
    return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

}  // namespace

void decodeConfig(std::string_view text, Config &cfg) {
    auto j = parseJson(text);
    if (!j || !j->is_object()) return;
    takeString(*j, "install_dir", cfg.InstallDir);
    takeString(*j, "iso_path", cfg.IsoPath);
    takeString(*j, "repo", cfg.Repo);
    takeString(*j, "channel", cfg.Channel);
}

std::string encodeConfig(const Config &cfg) {
    ojson j = ojson::object();
    j["install_dir"] = cfg.InstallDir;
    j["iso_path"] = cfg.IsoPath;
    j["repo"] = cfg.Repo;
    j["channel"] = cfg.Channel;
    return j.dump(2, ' ', false, ojson::error_handler_t::replace);
}

std::string configPath() {
    std::string dir = platform::userConfigDir();
    if (dir.empty()) dir = ".";
    return joinPath(joinPath(dir, "MRFPCPort"), "launcher.json");
}

std::string defaultInstallDir(const std::string &reference) {
    return joinPath(joinPath(platform::installVolume(reference), "Games"), "MRF PC Port");
}

ojson toJson(const State &s) {
    ojson j = ojson::object();
    j["launcher_version"] = s.LauncherVersion;
    j["install_dir"] = s.InstallDir;
    j["default_dir"] = s.DefaultDir;
    j["iso_path"] = s.IsoPath;
    j["repo"] = s.Repo;
    j["channel"] = s.Channel;
    j["port_installed"] = s.PortInstalled;
    j["game_installed"] = s.GameInstalled;
    if (!s.GameError.empty()) j["game_error"] = s.GameError;
    j["patch_version"] = s.PatchVersion;
    j["patch_date"] = s.PatchDate;
    j["patch_notes"] = s.PatchNotes;
    j["running"] = s.Running;
    j["busy"] = s.Busy;
    return j;
}

App::App(WindowHost *host) : w(host) {}

App::~App() {
    closing = true;
    // The window is gone; let a running copy stop at the next file instead of finishing unseen.
    cancel = 1;
    waitTasks();
}

void App::loadConfig() {
    Config c;
    c.Channel.clear();
    if (auto text = platform::readFile(configPath(), kMaxConfigBytes)) decodeConfig(*text, c);
    if (c.Repo.empty()) c.Repo = kDefaultRepo;
    if (c.Channel != "prerelease") c.Channel = "release";
    std::lock_guard lk(mu);
    cfg = std::move(c);
}

void App::saveConfig() {
    std::lock_guard save(saveMu_);
    std::string text = encodeConfig(config());
    std::string path = configPath();
    (void)platform::createDirs(parentDir(path));
    (void)platform::writeFileAtomic(path, text);
}

Config App::config() {
    std::lock_guard lk(mu);
    return cfg;
}

bool App::gameRunning() {
    std::lock_guard lk(mu);
    return game != nullptr;
}

State App::state() {
    State s;
    s.LauncherVersion = std::string(kLauncherVersion);
    {
        std::lock_guard lk(mu);
        s.InstallDir = cfg.InstallDir;
        s.IsoPath = cfg.IsoPath;
        s.Repo = cfg.Repo;
        s.Channel = cfg.Channel;
        s.Busy = busy.load();
        s.Running = game != nullptr;
    }
    // The install folder is examined outside the lock: reading the game's files takes a while, and the
    // lock guards only the configuration and the running game.
    s.DefaultDir = defaultInstallDir(s.IsoPath);
    if (!s.InstallDir.empty()) {
        s.PortInstalled = platform::statPath(joinPath(s.InstallDir, "mrf.exe")).has_value();
        if (auto g = ValidateGameFolder(joinPath(s.InstallDir, "game")))
            s.GameInstalled = true;
        else
            s.GameError = g.error().message;
        if (auto m = ReadInstalledManifest(s.InstallDir)) {
            s.PatchVersion = m->Version;
            s.PatchDate = m->BuildDate;
            s.PatchNotes = m->Notes;
        }
    }
    return s;
}

Status App::runJob(const std::string &name, JobBody body) {
    bool idle = false;
    if (!busy.compare_exchange_strong(idle, true)) return fail("another operation is already running");
    cancel = 0;
    auto started = startTask([this, name, body = std::move(body)] {
        ProgressFn report = [this](const Progress &p) { emit("onProgress", progressJson(p)); };
        Status result;
        try {
            result = body(report);
        } catch (const std::exception &e) {
            result = fail("{}", e.what());
        } catch (...) {
            result = fail("unexpected failure");
        }
        Progress final;
        final.Done = true;
        if (result) {
            final.Stage = name + " complete";
            final.Percent = 100;
        } else {
            final.Stage = name + " failed";
            final.Error = result.error().message;
        }
        emit("onProgress", progressJson(final));
        busy = false;
        emit("onState", toJson(state()));
    });
    if (!started) busy = false;
    return started;
}

std::string App::eventScript(const std::string &event, const ojson &payload) {
    return fmt::format("window.{0} && window.{0}({1})", event, dumpCompact(payload));
}

void App::emit(const std::string &event, const ojson &payload) {
    if (!w) return;
    WindowHost *host = w;
    host->dispatch([host, script = eventScript(event, payload)] { host->eval(script); });
}

Status App::startTask(std::function<void()> fn) {
    std::lock_guard lk(tasksMu_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (it->finished->load()) {
            it->thread.join();
            it = tasks_.erase(it);
        } else {
            ++it;
        }
    }
    auto finished = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back(Task{{}, finished});
    try {
        tasks_.back().thread = std::thread([fn = std::move(fn), finished] {
            try {
                fn();
            } catch (...) {
                // A task reports through its own channel (a job's final report); nothing may escape.
            }
            finished->store(true);
        });
    } catch (const std::system_error &e) {
        tasks_.pop_back();
        return fail("cannot start a background task: {}", e.what());
    }
    return ok();
}

void App::waitTasks() {
    for (;;) {
        std::list<Task> batch;
        {
            std::lock_guard lk(tasksMu_);
            batch.swap(tasks_);
        }
        if (batch.empty()) return;
        for (Task &t : batch)
            t.thread.join();
    }
}
