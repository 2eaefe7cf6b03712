/*
 * Finds the programs that can run a Windows game on this system, picks one, and starts and ends
 * the game through it. findRunners lists them by preference: umu, then the Protons, then Wine.
 * chooseRunner takes the user's choice or the head of that list, and runnerFor asks it only when
 * the executable needs a runner. startGame turns the runner into a command with planRun, adds the
 * switches and starts the process; endPrefix stops what is left in the prefix. They share the
 * prefix location through prefixFolder, and the only state kept between calls is the version
 * cache.
 */
#include "game/runner.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <tuple>

#include "base/byte_order.h"
#include "base/format.h"
#include "base/paths.h"
#include "platform/platform.h"

namespace {

// The Steam folders of a user, below the home folder: the usual link, the native install, the Flatpak.
constexpr std::string_view kSteamRoots[] = {".steam/root", ".local/share/Steam",
                                            ".var/app/com.valvesoftware.Steam/data/Steam"};
// umu-run is told which game it runs; this one has no entry of its own in its fixes.
constexpr std::string_view kUmuGameId = "0";
// In Wine's syntax nothing after "=" disables the DLLs named before it. With mscoree and mshtml
// disabled, Wine does not offer to install Mono and Gecko while it sets up a prefix.
constexpr std::string_view kDllOverrides = "mscoree,mshtml=";
constexpr uint32_t kMaxPeOffset = 1 << 20;

// Folders carry the executable bit too, so a regular file is asked for.
bool isExecutableFile(const std::string &path) {
    auto info = platform::statPath(path);
    return info && info->isRegular && info->executable;
}

// The first token of a program's version line: "wine-8.0 (Debian 8.0~repack-4)" gives "8.0",
// "umu-launcher version 1.1.4" gives "1.1.4".
std::string versionToken(std::string_view text) {
    text = text.substr(0, text.find('\n'));
    std::string line = trimSpace(text);
    std::string_view rest = line;
    while (!rest.empty()) {
        size_t sp = rest.find(' ');
        std::string_view word = rest.substr(0, sp);
        rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
        // The prefix goes before the digit test, or "wine-8.0" would be passed over. Two spaces in
        // a row give an empty word, which is skipped.
        if (word.starts_with("wine-")) word.remove_prefix(5);
        if (!word.empty() && word[0] >= '0' && word[0] <= '9') return std::string(word);
    }
    return {};
}

// Versions that programs report, asked once per program file (a state is drawn often; a new file at the
// same path is asked again).
std::string programVersion(const std::string &path) {
    static std::mutex mu;
    static std::map<std::tuple<std::string, uint64_t, int64_t>, std::string> known;
    auto info = platform::statPath(path);
    if (!info) return {};
    auto modified = platform::modifiedTime(path);
    int64_t when = modified ? int64_t(modified->time_since_epoch().count()) : 0;
    // Size and modification time stand for the file's content, so an upgrade in place misses the
    // old entry. A time that cannot be read counts as 0.
    auto key = std::make_tuple(path, info->size, when);
    {
        // The lock is released while the program runs, which may take ten seconds, so other
        // callers do not wait for it. Two threads may then ask the same program, and the later
        // answer replaces the earlier.
        std::lock_guard lock(mu);
        if (auto it = known.find(key); it != known.end()) return it->second;
    }
    platform::CaptureOptions opts;
    opts.timeout = std::chrono::seconds(10);
    opts.maxOutput = 4096;
    std::string version;
    if (auto out = platform::runCaptured(path, {"--version"}, opts); out && out->status == 0)
        version = versionToken(out->out);
    std::lock_guard lock(mu);
    // An empty version is remembered too, so a program that fails or times out is not run again
    // while its file stays the same.
    known[key] = version;
    return version;
}

// A Proton folder's version: its "version" file ("1696436185 proton-8.0-4" gives "8.0-4"), else its
// name without a leading "Proton " ("Proton 9.0" gives "9.0", "GE-Proton9-20" stays).
std::string protonVersion(const std::string &folder) {
    if (auto text = platform::readFile(joinPath(folder, "version"), 4096)) {
        std::string line = trimSpace(std::string_view(*text).substr(0, text->find('\n')));
        // The last word of the line, or the whole line when it has no space. Only a leading
        // "proton-" is cut: a last word "GE-Proton9-20" stays whole.
        std::string last = line.substr(line.rfind(' ') == std::string::npos ? 0 : line.rfind(' ') + 1);
        if (toLowerAscii(last).starts_with("proton-")) last = last.substr(7);
        if (!last.empty()) return last;
    }
    std::string name = baseName(folder);
    if (name.starts_with("Proton ")) name = name.substr(7);
    return name;
}

// The numbers in a version, for ordering: "GE-Proton9-20" gives 9, 20; "8.0-4" gives 8, 0, 4.
std::vector<uint64_t> versionNumbers(std::string_view v) {
    std::vector<uint64_t> out;
    for (size_t i = 0; i < v.size();) {
        if (v[i] < '0' || v[i] > '9') {
            ++i;
            continue;
        }
        uint64_t n = 0;
        // Clamping after every digit keeps the product far below the 64-bit limit; 99999999999
        // counts as 4294967295.
        for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i)
            n = std::min<uint64_t>(n * 10 + uint64_t(v[i] - '0'), UINT32_MAX);
        out.push_back(n);
    }
    return out;
}

// Does not look whether the "proton" file exists; both callers have checked that before.
Runner protonIn(const std::string &folder, const std::string &steamRoot) {
    Runner r;
    r.kind = RunnerKind::Proton;
    r.path = joinPath(folder, "proton");
    r.version = protonVersion(folder);
    r.steamRoot = steamRoot;
    return r;
}

// The Steam folders that exist, each once however it is reached.
std::vector<std::pair<std::string, std::string>> steamRoots(const std::string &home) {
    std::vector<std::pair<std::string, std::string>> roots;  // as spelled, resolved
    if (home.empty()) return roots;
    for (std::string_view rel : kSteamRoots) {
        std::string root = joinPath(home, rel);
        auto info = platform::statPath(root);
        if (!info || !info->isDir) continue;
        // Two spellings of one folder, such as a link and its target, resolve to the same key. The
        // first spelling found is kept and used for building paths.
        auto real = platform::realPath(root);
        std::string key = real ? *real : root;
        if (std::none_of(roots.begin(), roots.end(), [&](const auto &r) { return r.second == key; }))
            roots.emplace_back(root, key);
    }
    return roots;
}

// Every Proton under the Steam folders, newest first.
std::vector<Runner> findProtons(const std::string &home) {
    // Numbers are compared one by one from the left, so "10.0" comes before "9.0", which a
    // comparison of the text would reverse. On equal beginnings the longer list is newer: 9, 0
    // comes before 9. A version without numbers goes last.
    auto newer = [](const Runner &a, const Runner &b) {
        return versionNumbers(a.version) > versionNumbers(b.version);
    };
    std::vector<Runner> found;
    std::vector<std::string> seen;
    for (const auto &[root, real] : steamRoots(home)) {
        auto look = [&](const std::string &dir, bool namedProton) {
            auto names = platform::listFolder(dir);
            if (!names) return;
            for (const std::string &name : *names) {
                // "steamapps/common" holds games as well, so only names beginning with "Proton"
                // are looked at there; in "compatibilitytools.d" a tool may have any name. Both
                // need an executable "proton" inside.
                if (namedProton && !name.starts_with("Proton")) continue;
                std::string folder = joinPath(dir, name);
                if (!isExecutableFile(joinPath(folder, "proton"))) continue;
                auto resolved = platform::realPath(folder);
                std::string key = resolved ? *resolved : folder;
                if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
                seen.push_back(key);
                // Kept newest first; equal versions stay in the order found.
                Runner proton = protonIn(folder, root);
                auto at = std::upper_bound(found.begin(), found.end(), proton, newer);
                found.insert(at, std::move(proton));
            }
        };
        look(joinPath(root, "steamapps/common"), true);
        look(joinPath(root, "compatibilitytools.d"), false);
    }
    return found;
}

std::string firstSteamRoot(const std::string &home) {
    auto roots = steamRoots(home);
    return roots.empty() ? std::string() : roots.front().first;
}

// The wineserver that belongs to a Wine program: beside it (links resolved), on the search path, or in
// Debian's private folder of Wine's programs.
std::string wineserverFor(const std::string &wine) {
    std::vector<std::string> candidates;
    // The order matters, since a wineserver of another Wine build may not serve this one. If
    // "/usr/bin/wine" links to "/opt/wine/bin/wine", "/opt/wine/bin/wineserver" is tried before
    // the one in "/usr/bin".
    if (auto real = platform::realPath(wine)) candidates.push_back(joinPath(parentDir(*real), "wineserver"));
    candidates.push_back(joinPath(parentDir(wine), "wineserver"));
    if (std::string onPath = platform::findInPath("wineserver"); !onPath.empty())
        candidates.push_back(onPath);
    candidates.push_back("/usr/lib/wine/wineserver");
    for (const std::string &c : candidates)
        if (isExecutableFile(c)) return c;
    return {};
}

// A Proton folder's wineserver: "files/bin" in current Protons, "dist/bin" in older ones.
std::string protonWineserver(const std::string &folder) {
    for (std::string_view rel : {"files/bin/wineserver", "dist/bin/wineserver"})
        if (std::string server = joinPath(folder, rel); isExecutableFile(server)) return server;
    return {};
}

}  // namespace

std::string_view runnerKindName(RunnerKind kind) {
    switch (kind) {
        case RunnerKind::Wine:
            return "wine";
        case RunnerKind::Proton:
            return "proton";
        case RunnerKind::Umu:
            return "umu";
    }
    return "wine";
}

// steamRoot and protonPath are left out; runnerAt works them out again from the path.
ojson toJson(const Runner &r) {
    ojson j = ojson::object();
    j["kind"] = std::string(runnerKindName(r.kind));
    j["version"] = r.version;
    j["path"] = r.path;
    return j;
}

RunnerPlaces RunnerPlaces::fromEnvironment() {
    RunnerPlaces p;
    const char *path = std::getenv("PATH");
    p.path = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    p.home = platform::homeDir();
    const char *debug = std::getenv("MRF_LAUNCHER_DEBUG");
    // Any value but an empty one turns this on, "0" included. WINEDLLOVERRIDES below counts as set
    // even when empty, since an empty value is a choice too.
    p.debug = debug && *debug;
    p.dllOverridesSet = std::getenv("WINEDLLOVERRIDES") != nullptr;
    return p;
}

bool isWindowsProgram(const std::string &path) {
    auto f = platform::File::openRead(path);
    if (!f) return false;
    char head[64];
    auto n = f->readAt(head, 0);
    if (!n || *n < sizeof head || head[0] != 'M' || head[1] != 'Z') return false;
    // The DOS header keeps the offset of the PE signature in its bytes 60 to 63. With 128 there,
    // bytes 128 to 131 must be "PE" and two zero bytes; an offset below 64 would point back into
    // the DOS header.
    uint32_t peOffset = le32(head + 60);
    if (peOffset < sizeof head || peOffset > kMaxPeOffset) return false;
    char sig[4];
    auto m = f->readAt(sig, int64_t(peOffset));
    return m && *m == sizeof sig && std::string_view(sig, 4) == std::string_view("PE\0\0", 4);
}

std::vector<Runner> findRunners(const RunnerPlaces &places) {
    std::vector<Runner> out;
    if (platform::runsWindowsPrograms()) return out;  // the game starts as itself
    // Searched before umu because umu is handed the newest of them, although umu goes first in the
    // result.
    std::vector<Runner> protons = findProtons(places.home);
    if (std::string umu = platform::findInFolders("umu-run", platform::splitSearchPath(places.path), false);
        !umu.empty()) {
        Runner r;
        r.kind = RunnerKind::Umu;
        r.path = umu;
        r.version = programVersion(umu);
        // The path ends in the "proton" file, so its parent is the folder umu needs. With no
        // Proton found the field stays empty and planRun leaves PROTONPATH out.
        if (!protons.empty()) r.protonPath = parentDir(protons.front().path);
        out.push_back(std::move(r));
    }
    out.insert(out.end(), protons.begin(), protons.end());
    if (std::string wine = platform::findInFolders("wine", platform::splitSearchPath(places.path), false);
        !wine.empty()) {
        Runner r;
        r.kind = RunnerKind::Wine;
        r.path = wine;
        r.version = programVersion(wine);
        out.push_back(std::move(r));
    }
    return out;
}

// The file name alone decides the kind: "proton", "umu-run", or otherwise the kind a new Runner
// starts with. A renamed script is therefore not recognised.
Result<Runner> runnerAt(const std::string &path, const RunnerPlaces &places) {
    if (!isAbsolutePath(path)) return fail("the runner {} is not a full path - choose another", quote(path));
    auto info = platform::statPath(path);
    if (!info)
        return wrap(info.error(), "the chosen runner cannot be used: {} - choose another",
                    info.error().message);
    if (!info->isRegular || !info->executable)
        return fail("the chosen runner {} is not a program - choose another", quote(path));
    std::string name = baseName(path);
    if (name == "proton") {
        // A Proton kept outside the Steam folders still gets the first of them as its client
        // folder, or an empty one when there is none.
        Runner r = protonIn(parentDir(path), firstSteamRoot(places.home));
        // A Proton under a Steam folder belongs to that one.
        for (const auto &[root, real] : steamRoots(places.home))
            if (platform::folderHolds(root, path)) r.steamRoot = root;
        return r;
    }
    Runner r;
    r.path = path;
    r.version = programVersion(path);
    if (name == "umu-run") {
        r.kind = RunnerKind::Umu;
        if (auto protons = findProtons(places.home); !protons.empty())
            r.protonPath = parentDir(protons.front().path);
    }
    return r;
}

Result<Runner> chooseRunner(const std::string &chosen, const RunnerPlaces &places) {
    // A choice that cannot be used is an error and does not fall back to the search, so the user
    // learns of it instead of getting another runner.
    if (!chosen.empty()) return runnerAt(chosen, places);
    auto found = findRunners(places);
    if (found.empty())
        return fail(
            "mrf.exe is a Windows program and no Wine or Proton was found - install Wine (for example "
            "with: sudo apt install wine) or Proton, or choose a runner on the Play page");
    return found.front();
}

Result<std::optional<Runner>> runnerFor(const std::string &exe, const std::string &chosen,
                                        const RunnerPlaces &places) {
    // An empty optional is a success: the program starts as itself. That covers platforms that run
    // Windows programs and files without a PE header, among them a file that cannot be read.
    if (platform::runsWindowsPrograms() || !isWindowsProgram(exe)) return std::optional<Runner>();
    // Through the prefix's drive Z: a backslash in a folder's name becomes a separator: the game would find
    // its files at another path.
    if (std::string dir = parentDir(exe); dir.find('\\') != std::string::npos)
        return fail(
            "the install folder {} has a backslash (\\) in its path, which a Windows program reads "
            "as a folder separator - move the install to a folder without one",
            quote(dir));
    auto runner = chooseRunner(chosen, places);
    if (!runner) return std::unexpected(runner.error());
    return std::optional<Runner>(std::move(*runner));
}

// Wine's drive Z is the root of the host's file system: "/games/mrf.exe" becomes
// "Z:\games\mrf.exe". A relative path gets no drive, only the other separators.
std::string windowsPath(std::string_view path) {
    std::string out;
    if (!path.empty() && path[0] == '/') {
        out = "Z:";
    }
    for (char c : path)
        out.push_back(c == '/' ? '\\' : c);
    return out;
}

// The way back from windowsPath for a path the game reports. Text that does not begin with a drive
// letter, a colon and a separator is returned unchanged.
std::string hostPath(const std::string &installDir, std::string_view reported) {
    auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (reported.size() < 3 || !isLetter(reported[0]) || reported[1] != ':' ||
        (reported[2] != '\\' && reported[2] != '/'))
        return std::string(reported);
    std::string rest(reported.substr(3));
    std::replace(rest.begin(), rest.end(), '\\', '/');
    // Setting this bit lowers an ASCII letter, 'Z' (0x5A) to 'z' (0x7A); it holds only because
    // isLetter has passed the character.
    const char letter = char(reported[0] | 0x20);
    if (letter == 'z') return cleanPath("/" + rest);
    // Wine keeps one link for each drive here, named like "c:". For "C:\logs\a.txt" that link is
    // resolved and "logs/a.txt" joined to it; a letter without a link leaves the text as reported.
    std::string devices = joinPath(prefixFolder(installDir), "dosdevices");
    if (!platform::pathExists(devices)) devices = joinPath(prefixFolder(installDir), "pfx/dosdevices");
    auto drive = platform::realPath(joinPath(devices, std::string(1, letter) + ":"));
    if (!drive) return std::string(reported);
    return joinPath(*drive, rest);
}

std::string prefixFolder(const std::string &installDir) {
    return joinPath(installDir, "prefix");
}

bool prefixReady(const std::string &installDir, RunnerKind kind) {
    std::string prefix = prefixFolder(installDir);
    if (kind != RunnerKind::Wine) prefix = joinPath(prefix, "pfx");
    // Wine writes this file when it sets up or updates a prefix, so a folder without it has not
    // been set up yet.
    return platform::pathExists(joinPath(prefix, ".update-timestamp"));
}

Result<std::shared_ptr<platform::Process>> startGame(const std::string &exe, const std::string &dir,
                                                     const std::vector<std::string> &args,
                                                     const std::optional<Runner> &runner,
                                                     const RunnerPlaces &places,
                                                     const LaunchSwitches &switches) {
    // Without a runner the executable is the command itself, with its host path and no extra
    // environment.
    GameCommand game{exe, args, {}};
    std::vector<std::string> makeFolders;
    if (runner) {
        RunPlan plan = planRun(*runner, dir, windowsPath(exe), args, places);
        game = {std::move(plan.program), std::move(plan.args), std::move(plan.env)};
        makeFolders = std::move(plan.makeFolders);
    }
    // The tools behind the switches are searched for only when one is on; otherwise the command
    // passes through unchanged.
    const bool anySwitch = switches.mangohud || switches.gamemode || switches.gamescope;
    auto command = anySwitch ? wrapWithSwitches(game, switches, findSwitchTools(places.path))
                             : Result<GameCommand>(std::move(game));
    if (!command) return std::unexpected(command.error());
    // Folders are made once the command stands, so a switch that cannot be used leaves nothing on
    // disk, and before the start, because the environment already names them.
    for (const std::string &folder : makeFolders)
        if (Status s = platform::createDirs(folder); !s) return std::unexpected(s.error());
    // A runner or a switch starts programs of its own: the group lets a stop reach all of them.
    return platform::startProcess(command->program, command->args, dir, {command->env, runner || anySwitch});
}

// Builds the command without touching the disk; a folder that must exist is named in makeFolders
// for startGame. exe is the path as the Windows program will see it.
RunPlan planRun(const Runner &runner, const std::string &installDir, const std::string &exe,
                const std::vector<std::string> &args, const RunnerPlaces &places) {
    RunPlan plan;
    plan.program = runner.path;
    const std::string prefix = prefixFolder(installDir);
    // Proton's script takes a verb first, giving "proton run EXE ARGS"; Wine and umu take the
    // executable directly.
    if (runner.kind == RunnerKind::Proton) plan.args.push_back("run");
    plan.args.push_back(exe);
    plan.args.insert(plan.args.end(), args.begin(), args.end());
    switch (runner.kind) {
        case RunnerKind::Wine:
            plan.env.emplace_back("WINEPREFIX", prefix);
            if (!places.debug) plan.env.emplace_back("WINEDEBUG", "-all");
            break;
        case RunnerKind::Proton: {
            plan.env.emplace_back("STEAM_COMPAT_DATA_PATH", prefix);
            std::string client = runner.steamRoot;
            // Proton is told a client folder even where no Steam was found: an own folder inside
            // the prefix takes its place.
            if (client.empty()) {
                client = joinPath(prefix, "steam-client");
                plan.makeFolders.push_back(client);
            }
            plan.env.emplace_back("STEAM_COMPAT_CLIENT_INSTALL_PATH", client);
            break;
        }
        case RunnerKind::Umu:
            plan.env.emplace_back("WINEPREFIX", prefix);
            plan.env.emplace_back("GAMEID", std::string(kUmuGameId));
            if (!runner.protonPath.empty()) plan.env.emplace_back("PROTONPATH", runner.protonPath);
            break;
    }
    if (!places.dllOverridesSet) plan.env.emplace_back("WINEDLLOVERRIDES", std::string(kDllOverrides));
    return plan;
}

// Works in two steps: each wineserver is asked to end its prefix, then processes are ended by
// their environment. Failures are ignored, so it can also be called when nothing runs.
void endPrefix(const Runner &runner, const std::string &installDir) {
    const std::string prefix = prefixFolder(installDir);
    const std::string pfx = joinPath(prefix, "pfx");
    // Each kind's own wineserver, told the Wine prefix its programs run in: Wine's is the prefix itself;
    // Proton's is "pfx" below the folder it is given; umu's is the folder it is given, which it may also
    // reach as "pfx".
    std::vector<std::pair<std::string, std::string>> servers;  // wineserver, WINEPREFIX
    switch (runner.kind) {
        case RunnerKind::Wine:
            servers.emplace_back(wineserverFor(runner.path), prefix);
            break;
        case RunnerKind::Proton:
            servers.emplace_back(protonWineserver(parentDir(runner.path)), pfx);
            break;
        case RunnerKind::Umu:
            // Without a known Proton folder there is no wineserver to ask, and umu's programs are
            // left to the search by environment below.
            if (!runner.protonPath.empty()) {
                std::string server = protonWineserver(runner.protonPath);
                servers.emplace_back(server, prefix);
                if (platform::pathExists(pfx)) servers.emplace_back(server, pfx);
            }
            break;
    }
    for (const auto &[server, winePrefix] : servers) {
        if (server.empty()) continue;
        platform::CaptureOptions opts;
        // Without this the wineserver would act on the default prefix in the home folder and end
        // Windows programs that have nothing to do with the game.
        opts.env = {{"WINEPREFIX", winePrefix}};
        // Limits the wait for each server, so one that hangs delays the stop instead of blocking
        // it.
        opts.timeout = std::chrono::seconds(10);
        (void)platform::runCaptured(server, {"-k"}, opts);
    }
    // What still runs in the prefix (no server found, a server of another build, a program that lost
    // its server) is ended by the prefix in its environment, whatever group it left for.
    (void)platform::killProcessesWithEnv("WINEPREFIX", {prefix, pfx});
    (void)platform::killProcessesWithEnv("STEAM_COMPAT_DATA_PATH", {prefix});
}
