// The Windows build of the game through the system's real Wine: the Windows stand-in game (built with
// MinGW-w64) as mrf.exe in one install folder that all cases share, with its prefix. Launched through the
// App and through the page bridge of the served launcher; the shader cache builder hands it a settings
// path in Windows form and, stopped midway, leaves nothing running.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <set>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/paths.h"
#include "core/app.h"
#include "game/runner.h"
#include "game/shadercache.h"
#include "platform/platform.h"
#include "support/child.h"
#include "support/fake_window_host.h"
#include "support/game_fixture.h"
#include "support/scoped_env.h"
#include "support/served_page.h"
#include "support/testutil.h"
#include "support/xiso_builder.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kInstall = MRF_WINE_INSTALL_DIR;
const std::string kPrefix = kInstall + "/prefix";

// The shared install folder, made when missing (the first case makes it afresh; a case run on its own
// makes it too).
void makeInstall() {
    if (platform::pathExists(kInstall + "/mrf.exe")) return;
    writeGameFolder(kInstall + "/game");
    writeGameInfo(kInstall);
    for (const char *m : {"c1m1_alley", "c1m2_streets"})
        writeText(kInstall + "/game/marrowfall/maps/" + m + ".360.bsp", "");
    fs::copy_file(MRF_WIN_MRF_PATH, kInstall + "/mrf.exe", fs::copy_options::overwrite_existing);
}

// The system's Wine, chosen as the runner (what else this machine has plays no part).
std::string systemWine() {
    std::string wine = platform::findInPath("wine");
    EXPECT_FALSE(wine.empty()) << "Wine is not installed: scripts/install-deps.sh installs it";
    return wine;
}

// A private home without Steam and no display: Wine must work headless. The player's own overrides are
// unset, so the launcher's own (no Mono or Gecko offer) apply.
struct WineEnv {
    TempDir home;
    ScopedEnv env{EnvVars{{"HOME", home.path()},
                          {"XDG_CONFIG_HOME", home / "config"},
                          {"DISPLAY", ""},
                          {"WAYLAND_DISPLAY", ""},
                          {"WINEDLLOVERRIDES", ""},
                          {"MRF_LAUNCHER_DEBUG", ""}}};
};

bool hasEvent(const std::vector<std::string> &scripts, const std::string &name) {
    for (const auto &s : scripts)
        if (s.starts_with("window." + name + " ")) return true;
    return false;
}

// Launches through an App and waits for the game's end; gives its onGameExit argument.
json launchAndWait(const std::string &wine) {
    FakeWindowHost host;
    App app(&host);
    app.useConfig([&](Config &c) {
        c.InstallDir = kInstall;
        c.Runner = wine;
    });
    auto launched = app.Launch();
    EXPECT_TRUE(launched) << launched.error().message;
    if (!launched) return {};
    bool ended =
        host.runUntil([](const std::vector<std::string> &s) { return hasEvent(s, "onGameExit"); }, 240s);
    EXPECT_TRUE(ended) << "the game's end was not reported";
    for (const auto &e : host.events())
        if (e.name == "onGameExit") return e.payload;
    return {};
}

// The processes alive in the shared prefix (by their WINEPREFIX), and those of a process group.
std::set<int> processesWhere(const std::function<bool(int pid)> &pred) {
    std::set<int> out;
    for (const auto &entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        int pid = std::stoi(name);
        std::string stat = readText("/proc/" + name + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
        if (pred(pid)) out.insert(pid);
    }
    return out;
}
std::set<int> inPrefix() {
    const std::string want = "WINEPREFIX=" + kPrefix;
    return processesWhere([&](int pid) {
        std::string env = readText("/proc/" + std::to_string(pid) + "/environ");
        for (size_t i = 0; i < env.size();) {
            size_t end = env.find('\0', i);
            if (end == std::string::npos) end = env.size();
            if (env.compare(i, end - i, want) == 0) return true;
            i = end + 1;
        }
        return false;
    });
}
std::set<int> inGroup(int pgid) {
    return processesWhere([&](int pid) {
        std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
        // After "(name) S ppid pgrp".
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        std::string state;
        int ppid = 0, group = 0;
        rest >> state >> ppid >> group;
        return group == pgid;
    });
}

// Waits until pred holds, at most timeout.
bool eventually(const std::function<bool()> &pred, std::chrono::seconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

// The shared install folder and its prefix, made afresh: the first start makes the prefix inside the
// install folder, and the page hears that it is being prepared. Prints how long the first and a later
// start take (a later start after the prefix's server has gone).
TEST(WinePrefix, FirstAndLaterStart) {
    fs::remove_all(kInstall);
    makeInstall();
    WineEnv we;
    std::string wine = systemWine();
    ASSERT_FALSE(wine.empty());

    FakeWindowHost host;
    App app(&host);
    app.useConfig([&](Config &c) {
        c.InstallDir = kInstall;
        c.Runner = wine;
    });
    auto t0 = std::chrono::steady_clock::now();
    auto launched = app.Launch();
    ASSERT_TRUE(launched) << launched.error().message;
    EXPECT_TRUE(app.state().Preparing) << "the prefix is being made";
    ASSERT_TRUE(
        host.runUntil([](const std::vector<std::string> &s) { return hasEvent(s, "onGameExit"); }, 240s));
    double first = secondsSince(t0);
    for (const auto &e : host.events()) {
        if (e.name == "onGameExit") {
            EXPECT_EQ(e.payload.dump(), R"({"code":0,"crash":""})");
        }
    }
    EXPECT_FALSE(app.state().Preparing);
    EXPECT_TRUE(platform::pathExists(kPrefix + "/.update-timestamp"));
    EXPECT_TRUE(platform::pathExists(kPrefix + "/drive_c/windows"));

    endPrefix(Runner{RunnerKind::Wine, wine, "", "", ""}, kInstall);
    ASSERT_TRUE(eventually([] { return inPrefix().empty(); }, 30s));
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(launchAndWait(wine).dump(), R"({"code":0,"crash":""})");
    double later = secondsSince(t0);
    std::cout << "Wine start to exit: first (prefix made) " << first << " s, later " << later << " s\n";
    RecordProperty("first_start_seconds", std::to_string(first));
    RecordProperty("later_start_seconds", std::to_string(later));
}

TEST(WineLaunch, ThroughTheAppReportsTheGamesCodeAndCrashAndItsPathsInWindowsForm) {
    makeInstall();
    WineEnv we;
    std::string wine = systemWine();
    ASSERT_FALSE(wine.empty());
    fs::remove(kInstall + "/logs/win_mrf.txt");
    ScopedEnv game(EnvVars{{"WIN_MRF_EXIT", "3"}, {"WIN_MRF_CRASH", "fault at 0x0041 in mrf.exe"}});
    EXPECT_EQ(launchAndWait(wine).dump(), R"({"code":3,"crash":"fault at 0x0041 in mrf.exe"})");

    std::string win = "Z:" + kInstall;
    std::replace(win.begin(), win.end(), '/', '\\');
    EXPECT_EQ(readText(kInstall + "/logs/win_mrf.txt"), "cwd=" + win + "\narg=" + win + "\\mrf.exe\n");
}

TEST(WinePlay, StartsTheWindowsGameStraightAwayAndPassesItsExitCodeAndSteamsVariableOn) {
    makeInstall();
    WineEnv we;
    ASSERT_FALSE(systemWine().empty());
    fs::remove(kInstall + "/logs/win_mrf.txt");
    // No launcher.json: the runner is found as Launch finds it (here the system's Wine, on PATH).
    auto r =
        runLauncher({"--play", kInstall}, {{"WIN_MRF_EXIT", "5"}, {"SteamGameId", "16045548901234567890"}});
    EXPECT_EQ(r.code, 5) << r.err;
    EXPECT_EQ(r.err, "");
    std::string win = "Z:" + kInstall;
    std::replace(win.begin(), win.end(), '/', '\\');
    EXPECT_EQ(readText(kInstall + "/logs/win_mrf.txt"),
              "cwd=" + win + "\narg=" + win + "\\mrf.exe\nenv=SteamGameId=16045548901234567890\n");
}

TEST(WineShaderCache, HandsOverTheSettingsInWindowsFormAndAStopLeavesNothingRunning) {
    makeInstall();
    WineEnv we;
    std::string wine = systemWine();
    ASSERT_FALSE(wine.empty());
    fs::remove(kInstall + "/logs/win_mrf.txt");
    ScopedEnv game(EnvVars{{"WIN_MRF_RUN_MS", "300000"}, {"WIN_MRF_CHILD_MS", "300000"}});
    shaderCache sc(kInstall, {}, {}, wine);
    auto started = sc.start();
    ASSERT_TRUE(started) << started.error().message;

    std::string seen = waitForLines(kInstall + "/logs/win_mrf.txt", 120s);
    std::string win = "Z:" + kInstall;
    std::replace(win.begin(), win.end(), '/', '\\');
    EXPECT_NE(seen.find("\narg=--mrf_settings_file=" + win + "\\logs\\precache_settings.ini\nsettings:\n"),
              std::string::npos)
        << seen;
    EXPECT_NE(seen.find("mrf_precache_maps=c1m1_alley,c1m2_streets\r\n"), std::string::npos) << seen;

    // The game and the copy it started both run in the prefix.
    ASSERT_TRUE(eventually([] { return inPrefix().size() >= 2; }, 60s));
    std::set<int> groups;
    for (int pid : inPrefix()) {
        std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        std::string state;
        int ppid = 0, group = 0;
        rest >> state >> ppid >> group;
        if (group == pid) groups.insert(group);
    }
    sc.cancel();
    EXPECT_EQ(sc.status().State, "cancelled");
    EXPECT_TRUE(eventually([] { return inPrefix().empty(); }, 30s)) << inPrefix().size() << " still run";
    for (int g : groups)
        EXPECT_TRUE(eventually([g] { return inGroup(g).empty(); }, 30s)) << "group " << g;
    EXPECT_TRUE(eventually(
        [&] { return sc.status().Message == "Cancelled. Shaders compiled so far are kept."; }, 30s));
}

TEST(WineBridge, TheServedPageLaunchesAndHearsTheGamesEnd) {
    makeInstall();
    std::string wine = systemWine();
    ASSERT_FALSE(wine.empty());
    TempDir home;
    writeText(home / "config/MRFPCPort/launcher.json",
              json({{"install_dir", kInstall}, {"runner", wine}}).dump());
    auto env = serveEnv(home);
    env["WIN_MRF_EXIT"] = "4";
    env["WIN_MRF_CRASH"] = "bridge crash";
    env["WINEDLLOVERRIDES"] = "";
    Child launcher(launcherExePath(), {}, env);
    auto line = launcher.readLine(30000);
    ASSERT_TRUE(line) << launcher.errText();
    Page page = parsePageLine(*line, "Launcher page");

    json state = callPage(page, "getState")["result"];
    EXPECT_EQ(state["runner"]["kind"], "wine");
    EXPECT_EQ(state["runner"]["path"], wine);
    EXPECT_FALSE(state["runner"]["version"].get<std::string>().empty());
    EXPECT_EQ(state["runner_choice"], wine);

    EventStream events(page.port, page.key, [](const std::vector<std::string> &s) {
        return hasEvent(s, "onGameExit") && s.back().starts_with("window.onState ");
    });
    EXPECT_EQ(callPage(page, "launch"), json::parse(R"({"result": null})"));
    auto scripts = events.wait();
    bool reported = false;
    for (const auto &s : scripts)
        if (s.starts_with("window.onGameExit ")) {
            reported = true;
            EXPECT_NE(s.find(R"({"code":4,"crash":"bridge crash"})"), std::string::npos) << s;
        }
    EXPECT_TRUE(reported);
    EXPECT_EQ(callPage(page, "exitLauncher"), json::parse(R"({"result": null})"));
    EXPECT_EQ(launcher.wait(20000), 0) << launcher.errText();
}

namespace {

// The processes whose WINEPREFIX names the shared prefix, also as "prefix/pfx" (Proton's spelling).
std::set<int> inPrefixAnyForm() {
    return processesWhere([](int pid) {
        std::string env = readText("/proc/" + std::to_string(pid) + "/environ");
        for (size_t i = 0; i < env.size();) {
            size_t end = env.find('\0', i);
            if (end == std::string::npos) end = env.size();
            std::string var = env.substr(i, end - i);
            i = end + 1;
            if (!var.starts_with("WINEPREFIX=")) continue;
            std::string value = cleanPath(var.substr(11));
            if (value == kPrefix || value == kPrefix + "/pfx") return true;
        }
        return false;
    });
}

void writeScript(const std::string &path, const std::string &text) {
    writeText(path, text);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// Debian's own wineserver, the one its wine talks to.
std::string debianWineserver() {
    if (fs::exists("/usr/lib/wine/wineserver")) return "/usr/lib/wine/wineserver";
    return platform::findInPath("wineserver");
}

}  // namespace

// Stopping a build run through Proton or umu ends everything in the prefix, also the processes that left
// the game's process group. The stand-ins run Debian's Wine as the real ones run their own: a Proton
// folder whose "proton" runs wine in "$STEAM_COMPAT_DATA_PATH/pfx" (a link to the prefix itself, as umu
// makes it) with its wineserver in "files/bin", and an umu-run that runs wine in WINEPREFIX, given that
// Proton as its PROTONPATH.
TEST(WineStop, ProtonAndUmuLeaveNothingOfThePrefixRunning) {
    makeInstall();
    WineEnv we;
    std::string wine = systemWine();
    ASSERT_FALSE(wine.empty());
    const std::string proton = we.home / ".local/share/Steam/compatibilitytools.d/Proton-Stand-In";
    writeScript(proton + "/proton",
                "#!/bin/sh\n[ \"$1\" = run ] && shift\nexport WINEPREFIX=\"$STEAM_COMPAT_DATA_PATH/pfx/\"\n"
                "[ -e \"$STEAM_COMPAT_DATA_PATH/pfx\" ] || ln -s . \"$STEAM_COMPAT_DATA_PATH/pfx\"\nexec '" +
                    wine + "' \"$@\"\n");
    fs::create_directories(proton + "/files/bin");
    fs::create_symlink(debianWineserver(), proton + "/files/bin/wineserver");
    const std::string umu = we.home / "bin/umu-run";
    writeScript(
        umu, "#!/bin/sh\n[ \"$1\" = --version ] && { echo 'umu-launcher version 1.1.4'; exit 0; }\nexec '" +
                 wine + "' \"$@\"\n");
    ScopedEnv game(EnvVars{{"WIN_MRF_RUN_MS", "300000"}, {"WIN_MRF_CHILD_MS", "300000"}});

    for (const std::string &runner : {proton + "/proton", umu}) {
        SCOPED_TRACE(runner);
        fs::remove(kInstall + "/logs/win_mrf.txt");
        shaderCache sc(kInstall, {}, {}, runner);
        auto started = sc.start();
        ASSERT_TRUE(started) << started.error().message;
        waitForLines(kInstall + "/logs/win_mrf.txt", 120s);
        // The game and the copy it started both run in the prefix.
        ASSERT_TRUE(eventually([] { return inPrefixAnyForm().size() >= 2; }, 60s));
        sc.cancel();
        EXPECT_EQ(sc.status().State, "cancelled");
        EXPECT_TRUE(eventually([] { return inPrefixAnyForm().empty(); }, 30s))
            << inPrefixAnyForm().size() << " still run";
    }
    endPrefix(Runner{RunnerKind::Wine, wine, "", "", ""}, kInstall);
}

// A prefix made by Wine links its user's Desktop, Documents, Downloads, Music, Pictures and Videos to the
// home folder's: a "cache_root" naming one of them, the user's folder, or the install folder and its
// parts is refused with the folder it resolves to, and everything stays; a true cache, in the prefix or
// in the home folder, is emptied.
TEST(WineDeleteCache, RefusesThePrefixsLinksToTheHomeFolderAndEmptiesATrueCache) {
    TempDir t;
    const std::string home = t / "home", dir = t / "MRF PC Port", prefix = dir + "/prefix";
    const std::vector<std::string> own{"Desktop", "Documents", "Downloads", "Music", "Pictures", "Videos"};
    for (const std::string &f : own)
        writeText(home + "/" + f + "/mine.txt", f);
    writeText(home + "/keep.txt", "home");
    writeText(dir + "/game/default.xex", "xex");
    writeText(dir + "/game/mods/m/mod.json", "{}");
    std::string wine = systemWine();
    ASSERT_FALSE(wine.empty());
    ScopedEnv env(EnvVars{{"HOME", home},
                          {"XDG_CONFIG_HOME", home + "/.config"},
                          {"WINEPREFIX", prefix},
                          {"WINEDEBUG", "-all"},
                          {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                          {"DISPLAY", ""},
                          {"WAYLAND_DISPLAY", ""}});
    // Wine's output goes to the null device: its background processes would hold a pipe open.
    auto boot = platform::startProcess(wine, {"wineboot", "--init"}, dir);
    ASSERT_TRUE(boot) << boot.error().message;
    ASSERT_TRUE((*boot)->waitFor(300s).has_value()) << "the prefix was not made";
    auto server = platform::startProcess(debianWineserver(), {"-w"}, dir);
    ASSERT_TRUE(server);
    ASSERT_TRUE((*server)->waitFor(120s).has_value());

    std::string user;
    for (const auto &e : fs::directory_iterator(prefix + "/drive_c/users"))
        if (fs::is_symlink(e.path() / "Documents")) user = e.path().filename();
    ASSERT_FALSE(user.empty()) << "Wine linked no user's Documents";
    const std::string userDir = cleanPath(fs::canonical(prefix + "/drive_c/users/" + user).string());

    struct Case {
        std::string root, shown;
    };
    std::vector<Case> cases;
    for (const std::string &f : own) {
        std::string link = prefix + "/drive_c/users/" + user + "/" + f;
        if (!fs::is_symlink(link)) continue;
        std::string target = fs::canonical(link).string();
        EXPECT_TRUE(target == home || target.starts_with(home + "/")) << link << " leads to " << target;
        cases.push_back({"C:\\users\\" + user + "\\" + f, target});
    }
    EXPECT_GE(cases.size(), 4u) << "Wine links the user's folders to the home folder";
    cases.push_back({"C:\\users\\" + user, userDir});
    cases.push_back({"C:\\users\\" + user + "\\Documents\\..", userDir});
    cases.push_back({"C:\\", cleanPath(fs::canonical(prefix + "/drive_c").string())});
    cases.push_back({windowsPath(dir), dir});
    cases.push_back({windowsPath(dir + "/game"), dir + "/game"});
    cases.push_back({windowsPath(dir + "/game/mods"), dir + "/game/mods"});
    cases.push_back({windowsPath(prefix), prefix});
    cases.push_back({windowsPath(home), home});
    cases.push_back({windowsPath(t.path()), t.path()});

    shaderCache sc(dir, [](const std::string &) { return ok(); }, {}, {}, {home + "/.config/MRFPCPort"});
    for (const auto &[root, shown] : cases) {
        SCOPED_TRACE(root);
        writeText(dir + "/logs/paths.txt", "cache_root=" + root + "\r\n");
        auto s = sc.deleteCache();
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message, "refusing to delete " + quote(shown));
    }
    for (const std::string &f : own)
        EXPECT_EQ(readText(home + "/" + f + "/mine.txt"), f);
    EXPECT_EQ(readText(home + "/keep.txt"), "home");
    EXPECT_EQ(readText(dir + "/game/default.xex"), "xex");
    EXPECT_EQ(readText(dir + "/game/mods/m/mod.json"), "{}");
    EXPECT_TRUE(fs::exists(prefix + "/system.reg"));

    for (const auto &[root, folder] :
         std::vector<Case>{{"C:\\users\\" + user + "\\AppData\\Local\\mrf\\shaders",
                            userDir + "/AppData/Local/mrf/shaders"},
                           {windowsPath(home + "/.cache/mrf"), home + "/.cache/mrf"}}) {
        SCOPED_TRACE(root);
        writeText(folder + "/a/pipeline.bin", "x");
        writeText(dir + "/logs/paths.txt", "cache_root=" + root + "\r\n");
        auto s = sc.deleteCache();
        ASSERT_TRUE(s) << s.error().message;
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_TRUE(fs::is_empty(folder));
    }
    endPrefix(Runner{RunnerKind::Wine, wine, "", "", ""}, dir);
}
