#include "game/shadercache.h"

#include <algorithm>
#include <cmath>

#include <fmt/ranges.h>

#include "base/format.h"
#include "base/paths.h"
#include "base/record.h"
#include "mods/apply.h"
#include "platform/platform.h"

namespace {

constexpr uint64_t kMaxProgressBytes = 1 << 20;
constexpr uint64_t kMaxPathsBytes = 1 << 20;
constexpr uint64_t kMaxSettingsBytes = 16 << 20;

constexpr std::string_view kMapsDir = "game/marrowfall/maps";
constexpr std::string_view kMapEnding = ".360.bsp";
constexpr std::string_view kSettingsFile = "mrf_settings.ini";
constexpr std::string_view kBuildSettingsFile = "logs/precache_settings.ini";
constexpr std::string_view kProgressFile = "logs/precache.json";
constexpr std::string_view kPathsFile = "logs/paths.txt";

constexpr std::string_view kFailedMessage =
    "The game closed before the cache was finished. Shaders compiled so far are kept - run it again to "
    "continue.";
constexpr std::string_view kCancelledMessage = "Cancelled. Shaders compiled so far are kept.";

}  // namespace

constexpr auto kPrecacheFields = std::to_array<record::Field<PrecacheStatus>>({
    {"state", &PrecacheStatus::State},
    {"index", &PrecacheStatus::Index},
    {"total", &PrecacheStatus::Total},
    {"map", &PrecacheStatus::Map},
    {"phase", &PrecacheStatus::Phase},
    {"pipelines", &PrecacheStatus::Pipelines},
    {"elapsed", &PrecacheStatus::Elapsed},
    {"percent", &PrecacheStatus::Percent},
    {"message", &PrecacheStatus::Message},
    {"cache_mb", &PrecacheStatus::CacheMB},
    {"cache_path", &PrecacheStatus::CachePath},
});

ojson toJson(const PrecacheStatus &s) {
    return record::encode(s, kPrecacheFields);
}

PrecacheStatus decodePrecache(std::string_view text) {
    auto j = parseJson(text);
    if (!j || !j->is_object()) return {};
    PrecacheStatus s;
    // A member of the wrong type makes the whole record malformed.
    if (!record::decode(*j, s, kPrecacheFields, record::WrongType::refuse)) return {};
    return s;
}

std::vector<std::string> CampaignMaps(const std::string &installDir) {
    std::vector<std::string> maps;
    auto names = platform::listFolder(platform::foldedPath(installDir, kMapsDir));
    if (!names) return maps;
    for (const std::string &entry : *names) {
        std::string name = toLowerAscii(entry);
        if (name.size() <= kMapEnding.size() || !name.ends_with(kMapEnding)) continue;
        name.resize(name.size() - kMapEnding.size());
        if (name == "credits" || name.starts_with("test")) continue;
        // The names go into one comma-separated settings line: a name that would break it is no map.
        if (std::any_of(name.begin(), name.end(),
                        [](char c) { return c == ',' || (unsigned char)c < 0x20 || c == 0x7F; }))
            continue;
        maps.push_back(std::move(name));
    }
    std::sort(maps.begin(), maps.end());  // by the lower-cased names
    return maps;
}

std::map<std::string, std::string> readPaths(const std::string &installDir) {
    std::map<std::string, std::string> out;
    auto text = platform::readFile(platform::foldedPath(installDir, kPathsFile), kMaxPathsBytes);
    if (!text) return out;
    std::string_view rest = *text;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string line = trimSpace(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

double dirSizeMB(const std::string &dir) {
    return double(platform::treeBytes(dir)) / 1048576.0;
}

std::string buildRunSettings(std::string_view userSettings, const std::vector<std::string> &maps) {
    std::string mapList = fmt::format("{}", fmt::join(maps, ","));
    std::string text(userSettings);
    text += "\r\n";
    text += "# --- shader cache builder ---\r\n";
    text += "mrf_precache_maps=" + mapList + "\r\n";
    text += "mrf_mod_launch_options=-novid\r\n";
    text += "mrf_skip_press_start=true\r\n";
    text += "store_shaders=true\r\n";
    text += "mrf_shader_toast=true\r\n";
    return text;
}

void writeShaderCacheShortcut(const std::string &installDir) {
    if (installDir.empty()) return;
    auto self = platform::selfExePath();
    if (!self) return;
    platform::StarterScript s = platform::starterScript(
        "Build Shader Cache", "Compiles all of the game's shaders once so play-throughs do not stutter.",
        *self, "--shader-cache");
    (void)platform::writeFileAtomic(joinPath(installDir, s.fileName), s.text, s.executable);
}

Status openShaderCacheWindow() {
    auto self = platform::selfExePath();
    if (!self) return std::unexpected(self.error());
    return platform::startDetached(*self, {"--shader-cache"});
}

// ---- The builder ----

shaderCache::shaderCache(std::string installDir, ApplyModsFn apply, HoldFolderFn holdFolder,
                         std::string chosenRunner, std::vector<std::string> keptAlso)
    : dir(std::move(installDir)),
      applyMods(std::move(apply)),
      hold(std::move(holdFolder)),
      runnerChoice(std::move(chosenRunner)),
      keep(std::move(keptAlso)) {
    if (!applyMods)
        applyMods = [](const std::string &d) -> Status {
            auto applied = ApplyMods(d);
            if (!applied) return std::unexpected(applied.error());
            return ok();
        };
}

shaderCache::~shaderCache() {
    cancel();
    if (watcher.joinable()) watcher.join();
}

Status shaderCache::start() {
    std::lock_guard lock(mu);
    if (game) return fail("already running");
    if (!platform::statPath(joinPath(dir, "mrf.exe")))
        return fail("the port is not installed yet - install it with the launcher first");
    std::vector<std::string> maps = CampaignMaps(dir);
    if (maps.empty()) return fail("no campaign maps found in the install folder");
    // A Windows build runs through a runner, found before anything is written.
    const std::string exe = joinPath(dir, "mrf.exe");
    const RunnerPlaces places = RunnerPlaces::fromEnvironment();
    auto chosen = runnerFor(exe, runnerChoice, places);
    if (!chosen) return std::unexpected(chosen.error());
    std::optional<Runner> through = std::move(*chosen);
    std::shared_ptr<void> claim;
    if (hold) {
        auto h = hold(dir);
        if (!h) return std::unexpected(h.error());
        claim = std::move(*h);
    }
    if (Status s = applyMods(dir); !s) return wrap(s.error(), "could not apply mods: {}", s.error().message);
    std::string user;
    if (auto text = platform::readFile(platform::foldedPath(dir, kSettingsFile), kMaxSettingsBytes)) {
        user = std::move(*text);
    } else if (text.error().kind != ErrorKind::NotFound) {
        return std::unexpected(text.error());
    }
    std::string logs = platform::foldedPath(dir, "logs");
    if (Status s = platform::createDirs(logs); !s) return s;
    std::string settingsPath = platform::foldedPath(dir, kBuildSettingsFile);
    if (Status s = platform::writeFileAtomic(settingsPath, buildRunSettings(user, maps)); !s) return s;
    std::string progressPath = platform::foldedPath(dir, kProgressFile);
    if (Status s = platform::removeFile(progressPath); !s) return s;
    auto fullSettings = platform::absolutePath(settingsPath);
    if (!fullSettings) return std::unexpected(fullSettings.error());

    // Through a runner the game sees its files through the prefix's drive Z:.
    std::string settingsArg = "--mrf_settings_file=" + (through ? windowsPath(*fullSettings) : *fullSettings);
    auto proc = startGame(exe, dir, {settingsArg}, through, places);
    if (!proc) return wrap(proc.error(), "could not start mrf.exe: {}", proc.error().message);
    // The last watcher has cleared `game` under this lock, so it has finished its work.
    if (watcher.joinable()) watcher.join();
    try {
        watcher = std::thread(&shaderCache::watch, this, *proc);
    } catch (const std::system_error &e) {
        (*proc)->killGroup();
        (*proc)->wait();
        if (through) endPrefix(*through, dir);
        return fail("could not start mrf.exe: cannot watch it: {}", e.what());
    }
    game = *proc;
    runner = std::move(through);
    held = std::move(claim);
    state = "starting";
    message.clear();
    total = int64_t(maps.size());
    started = std::chrono::steady_clock::now();
    return ok();
}

void shaderCache::watch(std::shared_ptr<platform::Process> proc) {
    proc->wait();
    std::lock_guard lock(mu);
    game.reset();
    runner.reset();
    held.reset();
    ended.notify_all();
    PrecacheStatus progress = readProgress();
    if (state == "cancelled") return;
    if (progress.State == "done") {
        state = "done";
    } else {
        state = "failed";
        message = kFailedMessage;
    }
}

void shaderCache::cancel() {
    std::optional<Runner> stopped;
    {
        std::lock_guard lock(mu);
        if (!game) return;
        state = "cancelled";
        message = kCancelledMessage;
        game->killGroup();
        stopped = runner;
    }
    // What the game left running in the prefix (its helpers and the prefix's server) goes too; outside
    // the lock, as the window keeps asking for the status meanwhile.
    if (stopped) endPrefix(*stopped, dir);
    std::unique_lock lock(mu);
    ended.wait_for(lock, std::chrono::seconds(10), [&] { return !game; });
}

PrecacheStatus shaderCache::readProgress() {
    auto text = platform::readFile(platform::foldedPath(dir, kProgressFile), kMaxProgressBytes);
    if (!text) return {};
    return decodePrecache(*text);
}

bool shaderCache::running() {
    std::lock_guard lock(mu);
    return game != nullptr;
}

PrecacheStatus shaderCache::status() {
    PrecacheStatus r;
    {
        std::lock_guard lock(mu);
        if (state.empty()) {
            r.State = "idle";
            r.Total = int64_t(CampaignMaps(dir).size());
        } else {
            r = readProgress();
            if (game) {
                if (r.State.empty()) r.State = "starting";
                if (r.Total == 0) r.Total = total;
                r.Elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            } else {
                r.State = state;
            }
        }
        if (r.Total > 0) {
            double v = double(r.Index) - 1;
            if (r.Phase == "looking")
                v += 0.6;
            else if (r.Phase == "compiling")
                v += 0.85;
            if (r.State == "done") v = double(r.Total);
            r.Percent = 100 * std::max(v, 0.0) / double(r.Total);
        }
        r.Message = message;
    }
    // The cache folder is measured outside the lock: the window asks every second, and a large cache
    // takes a while to walk.
    auto paths = readPaths(dir);
    auto it = paths.find("cache_root");
    // A Windows build reports the folder as its prefix shows it.
    r.CachePath = it == paths.end() ? std::string() : hostPath(dir, it->second);
    if (!r.CachePath.empty()) r.CacheMB = dirSizeMB(r.CachePath);
    return r;
}

Status shaderCache::deleteCache() {
    {
        std::lock_guard lock(mu);
        if (game) return fail("stop the game first");
    }
    auto paths = readPaths(dir);
    auto it = paths.find("cache_root");
    if (it == paths.end() || it->second.empty())
        return fail("the game has not reported its cache folder yet - start the game once first");
    auto root = cacheFolderToEmpty(dir, it->second, keep);
    if (!root) return std::unexpected(root.error());
    if (auto info = platform::statPath(*root); !info && info.error().kind == ErrorKind::NotFound) return ok();
    // Emptying writes into the install folder when the cache lies in its prefix: one writer at a time.
    std::shared_ptr<void> claim;
    if (hold) {
        auto h = hold(dir);
        if (!h) return std::unexpected(h.error());
        claim = std::move(*h);
    }
    return platform::emptyFolder(*root);
}

std::vector<std::string> keptFolders(const std::string &installDir, const std::vector<std::string> &keep) {
    std::vector<std::string> out{"/"};
    if (std::string home = platform::homeDir(); !home.empty()) out.push_back(home);
    out.insert(out.end(), keep.begin(), keep.end());
    if (!installDir.empty()) {
        out.push_back(installDir);
        for (std::string_view rel : {"game", "game/mods", "mods", "logs"})
            out.push_back(platform::foldedPath(installDir, rel));
        // Wine keeps its drive C: in the prefix; Proton and umu in "pfx" below it.
        const std::string prefix = prefixFolder(installDir);
        out.push_back(prefix);
        for (const std::string &wine : {prefix, joinPath(prefix, "pfx")}) {
            const std::string driveC = joinPath(wine, "drive_c");
            out.push_back(driveC);
            const std::string users = joinPath(driveC, "users");
            auto names = platform::listFolder(users);
            if (!names) continue;
            // A prefix links these to the desktop's folders, which may be the home folder itself.
            for (const std::string &user : *names)
                for (std::string_view own :
                     {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Videos", "My Documents",
                      "My Music", "My Pictures", "My Videos"})
                    out.push_back(joinPath(joinPath(users, user), own));
        }
    }
    for (std::string &f : platform::userFolders())
        out.push_back(std::move(f));
    return out;
}

Result<std::string> cacheFolderToEmpty(const std::string &installDir, std::string_view reported,
                                       const std::vector<std::string> &keep) {
    std::string root = cleanPath(hostPath(installDir, reported));
    // Roots and relative paths are refused before anything is resolved; a drive root stays refused when
    // a Windows build reports one ("C:\\" lies in the prefix).
    if (reported.size() <= 3 || root.size() <= 3 || !isAbsolutePath(root))
        return fail("refusing to delete {}", quote(root));
    // Every link on the way is resolved, so no spelling and no link (a prefix's "Documents" leads to the
    // home folder) hides what would be emptied.
    auto real = platform::realPath(root);
    if (!real) return std::unexpected(real.error());
    const std::string target = cleanPath(*real);
    if (splitPath(target).size() < 2) return fail("refusing to delete {}", quote(target));
    for (const std::string &kept : keptFolders(installDir, keep)) {
        if (kept.empty() || !isAbsolutePath(kept)) continue;
        // The kept folder as spelled, with every link resolved, and with its parents resolved but not
        // itself (a link that stands for a kept folder is kept as well as what it leads to).
        std::vector<std::string> forms{cleanPath(kept)};
        if (auto r = platform::realPath(kept)) forms.push_back(cleanPath(*r));
        if (auto up = platform::realPath(parentDir(kept))) forms.push_back(joinPath(*up, baseName(kept)));
        for (const std::string &form : forms)
            if (isWithin(target, form)) return fail("refusing to delete {}", quote(target));
    }
    return target;
}
