// The launcher window's bound functions, called as the page calls them: through the browser host of
// the built launcher, against a temporary configuration and install folder.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "base/json.h"
#include "support/child.h"
#include "support/game_fixture.h"
#include "support/served_page.h"
#include "support/testutil.h"
#include "support/xiso_builder.h"
#include "support/zip_builder.h"
#include "ui/launcher_functions.h"

namespace {

// Whether the scripts end with the given event followed by onState.
bool endsWithThenState(const std::vector<std::string> &events, const std::string &name) {
    // The size check keeps the index below from wrapping when fewer than two scripts have arrived.
    // The space after the name makes it match whole: "onGameExit" matches "window.onGameExit &&
    // ..." but not a longer name that begins the same way.
    return events.size() >= 2 && events.back().starts_with("window.onState ") &&
           events[events.size() - 2].starts_with("window." + name + " ");
}

// Runs the launcher as a child process with its files under a temporary home. SetUp prepares just
// the environment, so a test can write launcher.json, add variables or lay out an install folder
// before it calls start().
class LauncherPage : public ::testing::Test {
protected:
    void SetUp() override { env = serveEnv(home); }
    void start() {
        // The child gets the environment as it stands here, so a test that needs extra variables
        // sets them before start(). The line it prints once it is serving carries the port and key
        // that callPage needs.
        launcher.emplace(launcherExePath(), std::vector<std::string>{}, env);
        auto line = launcher->readLine(30000);
        ASSERT_TRUE(line) << launcher->errText();
        page = parsePageLine(*line, "Launcher page");
        ASSERT_NE(page.port, 0) << *line;
    }
    void TearDown() override {
        // Empty when the test never called start(), and then there is no process to stop.
        if (!launcher) return;
        // The exit call must still be answered before the process ends, so every test that started
        // the launcher also checks an orderly shutdown with code 0.
        EXPECT_EQ(call("exitLauncher"), json::parse(R"({"result": null})"));
        EXPECT_EQ(launcher->wait(20000), 0) << launcher->errText();
    }
    // The arguments travel as one JSON array with an entry for each parameter, so a function
    // without parameters gets [].
    json call(const std::string &name, const json &args = json::array()) {
        return callPage(page, name, args.dump());
    }
    // Calls a function that should succeed. If it answers with an error, the test is marked failed
    // and null comes back, so the caller carries on with a null value.
    json result(const std::string &name, const json &args = json::array()) {
        json j = call(name, args);
        EXPECT_TRUE(j.contains("result")) << name << ": " << j;
        return j.value("result", json());
    }
    // The counterpart of result() for calls that should be refused. A missing error yields "",
    // which is why tests that don't fix the wording compare against "".
    std::string error(const std::string &name, const json &args = json::array()) {
        json j = call(name, args);
        EXPECT_TRUE(j.contains("error")) << name << ": " << j;
        return j.value("error", "");
    }

    // Members are destroyed in reverse order, so the child process object goes before the folder
    // it works in is removed.
    TempDir home;
    std::map<std::string, std::string> env;
    std::optional<Child> launcher;
    Page page;
};

TEST_F(LauncherPage, StateInstallFolderAndChannelFollowTheConfiguration) {
    start();
    json s = result("getState");
    EXPECT_EQ(s["launcher_version"], "1.3.0");
    EXPECT_EQ(s["install_dir"], "");
    EXPECT_EQ(s["repo"], "Tarnwick/MRF-PC-Port");
    EXPECT_EQ(s["channel"], "release");
    EXPECT_EQ(s["busy"], false);

    // A relative path is refused, and the later checks show that a full path to a folder not yet
    // created is accepted.
    EXPECT_EQ(error("setInstallDir", {"games/mrf"}), "enter a full path");
    std::string dir = home / "MRF PC Port";
    s = result("setInstallDir", {dir});
    EXPECT_EQ(s["install_dir"], dir);
    EXPECT_EQ(s["port_installed"], false);
    EXPECT_EQ(s["game_installed"], false);

    // Channel names are matched with their case, so "Release" is not "release".
    EXPECT_EQ(error("setChannel", {"Release"}), "unknown channel \"Release\"");
    // A quote inside the refused name comes back escaped in the message, so the quoted name stays
    // readable: beta"x is shown as "beta\"x".
    EXPECT_EQ(error("setChannel", {"beta\"x"}), "unknown channel \"beta\\\"x\"");
    EXPECT_EQ(result("setChannel", {"prerelease"})["channel"], "prerelease");
    EXPECT_EQ(error("setChannel", json::array()), "this function takes 1 argument, not 0");

    // Both were saved: a new launcher run starts from them.
    json saved = json::parse(readText(home / "config/MRFPCPort/launcher.json"));
    EXPECT_EQ(saved["install_dir"], dir);
    EXPECT_EQ(saved["channel"], "prerelease");

    // An empty string is not treated as a relative path: it clears the install folder and
    // succeeds.
    s = result("setInstallDir", {""});
    EXPECT_EQ(s["install_dir"], "");
    EXPECT_FALSE(s.contains("game_error"));
}

TEST_F(LauncherPage, WithoutAnInstallFolderModsAndSettingsAskForTheGame) {
    start();
    // The outer array is the argument list and the inner one is the single argument, so this sends
    // [[]], an empty list of mods.
    EXPECT_EQ(error("saveMods", json::array({json::array()})), "install the game first");
    EXPECT_EQ(error("modOverlaps", json::array({json::array({"A"})})), "install the game first");
    EXPECT_EQ(error("addModFolder"), "install the game first");
    EXPECT_EQ(error("addModFile"), "install the game first");
    EXPECT_EQ(error("saveSettings", json::array({json::object()})),
              "install the game first; settings are stored with the install");
    EXPECT_EQ(error("listMods"), "install the game first");
    EXPECT_EQ(error("installStarterMods"), "install the game first");
    // Unlike its neighbours this call succeeds with null although there is no install folder.
    EXPECT_EQ(result("openModsFolder"), nullptr);
    // The player is told why nothing opens.
    for (const char *name : {"openInstallFolder", "openLogs"})
        EXPECT_EQ(error(name), "there is no install folder yet - install the game first") << name;
    // A relative path, looked up from the test's working directory: it is what joining the mods
    // path onto an empty install folder would give.
    EXPECT_FALSE(std::filesystem::exists("game/mods"));
    EXPECT_FALSE(std::filesystem::exists(home / "config/MRFPCPort/logs"));
}

TEST_F(LauncherPage, SettingsRoundTripThroughTheInstallFolder) {
    std::string dir = home / "install";
    writeText(home / "config/MRFPCPort/launcher.json", json{{"install_dir", dir}}.dump());
    // An empty folder is enough for settings; neither the game nor the port has to be in it.
    std::filesystem::create_directories(dir);
    start();
    json got = result("getSettings");
    ASSERT_TRUE(got["schema"].is_array());
    ASSERT_GT(got["schema"].size(), 0u);
    // Uses whichever setting the schema lists first, so the test does not depend on a particular
    // key.
    json row = got["schema"][0];
    std::string name = row["key"];
    json defaults = result("resetSettings");
    ASSERT_TRUE(defaults.contains(name));

    EXPECT_EQ(result("saveSettings", json::array({json{{name, "custom-value"}}})), nullptr);
    EXPECT_EQ(result("getSettings")["values"][name], "custom-value");
    EXPECT_NE(readText(dir + "/mrf_settings.ini").find(name + "=custom-value"), std::string::npos);
    // A number is refused, not converted to text.
    EXPECT_EQ(error("saveSettings", json::array({json{{name, 5}}})),
              "setting \"" + name + "\" must be a text value");
}

TEST_F(LauncherPage, ModsAreListedAndSavedInTheInstallFolder) {
    std::string dir = home / "install";
    writeText(home / "config/MRFPCPort/launcher.json", json{{"install_dir", dir}}.dump());
    // Each folder directly under game/mods is listed as one mod under the folder's name.
    writeText(dir + "/game/mods/alpha/materials/a.txt", "a");
    writeText(dir + "/game/mods/beta/models/b.txt", "bb");
    start();
    json mods = result("listMods");
    ASSERT_EQ(mods.size(), 2u) << mods;
    std::vector<std::string> names = {mods[0]["name"], mods[1]["name"]};
    // Sorted because the test makes no claim about the order in which new mods are first listed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta"}));

    // Reverse the order and enable the second: the listing follows.
    json changed = json::array({mods[1], mods[0]});
    // This is mods[1], now in first place, so the saved list differs from the first one in both
    // order and enabled state.
    changed[0]["enabled"] = true;
    EXPECT_EQ(result("saveMods", json::array({changed})), nullptr);
    json again = result("listMods");
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0]["name"], mods[1]["name"]);
    EXPECT_EQ(again[0]["enabled"], true);
    EXPECT_TRUE(std::filesystem::exists(dir + "/mods.json"));

    // The starter mods join the list, enabled.
    json starters = result("installStarterMods");
    ASSERT_TRUE(starters.is_array());
    ASSERT_GT(starters.size(), 0u);
    json listed = result("listMods");
    EXPECT_EQ(listed.size(), 2 + starters.size());
    for (const json &m : listed) {
        // The two mods from before are left out, since just one of them was enabled above.
        if (m["name"] != "alpha" && m["name"] != "beta") {
            EXPECT_EQ(m["enabled"], true) << m;
        }
    }
}

TEST_F(LauncherPage, InspectsImagesAndReportsTheGameFolder) {
    std::string iso = home / "game.iso";
    gameImage().write(iso);
    std::string dir = home / "install";
    writeText(home / "config/MRFPCPort/launcher.json", json{{"install_dir", dir}}.dump());
    // The presence of mrf.exe is what the last check reads as an installed port; its content here
    // is plain text.
    writeText(dir + "/mrf.exe", "port");
    start();
    json info = result("inspectISO", {iso});
    EXPECT_EQ(info["path"], iso);
    EXPECT_EQ(info["title_id"], "454108D4");
    EXPECT_NE(error("inspectISO", {home / "missing.iso"}), "");
    EXPECT_EQ(error("inspectISO", json::array()), "this function takes 1 argument, not 0");

    EXPECT_EQ(result("getState")["port_installed"], true);
}

// The space an install needs (the image's game files and a local patch package) and the space free at
// the nearest existing folder of the install location, measured before Begin install.
TEST_F(LauncherPage, InstallSpaceMeasuresTheRequestAtItsFolder) {
    std::string iso = home / "game.iso";
    // The extra file makes the image exactly 5000 bytes larger than the folder written below,
    // which otherwise holds the same amount of game data.
    gameImage().file("marrowfall/pak01_000.vpk", std::string(5000, 'v')).write(iso);
    std::string package = home / "mrf-port-patch-1.3.0.zip";
    writePackage(package, "1.3.0", {{"mrf.exe", "port"}});
    std::string folder = home / "folder";
    writeGameFolder(folder);
    start();
    // Adds up the regular files from disk; directories count as 0.
    uint64_t gameBytes = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(folder))
        gameBytes += e.is_regular_file() ? e.file_size() : 0;
    const uint64_t packageBytes = std::filesystem::file_size(package);

    json image = result("installSpace", json::array({json{{"iso_path", iso},
                                                          {"install_dir", "~/Games/MRF PC Port"},
                                                          {"patch_from", "file"},
                                                          {"patch_file", package}}}));
    // An extraction keeps 512 MiB free beyond its files, so that much more is needed from an image.
    EXPECT_EQ(image["needed"], gameBytes + 5000 + packageBytes + (512ull << 20)) << image;
    EXPECT_EQ(image["folder"], home.path()) << "the nearest folder that exists, \"~/\" expanded";
    // The free space depends on the machine running the test, so it is just checked to be above
    // zero.
    EXPECT_GT(image["free"].get<uint64_t>(), 0u);
    // Comparing the dumped text also fixes the member order, which is not alphabetical.
    EXPECT_EQ(toJson(InstallSpace{7, 9, "/games"}).dump(), R"({"needed":7,"free":9,"folder":"/games"})");

    // A copy from a folder carries no 512 MiB reserve, so the expected figure is the bare sum of
    // the file sizes.
    json copy = result("installSpace", json::array({json{{"game_folder", folder},
                                                         {"install_dir", home / "Games/MRF PC Port"},
                                                         {"patch_from", "github"}}}));
    EXPECT_EQ(copy["needed"], gameBytes) << "a release's package is not counted";

    EXPECT_EQ(error("installSpace", json::array({json{{"iso_path", iso}, {"install_dir", ""}}})),
              "choose an install location first");
    EXPECT_EQ(error("installSpace", json::array({json{{"iso_path", iso}, {"install_dir", "games"}}})),
              "the install location must be a full path, e.g. " + home.path() + "/Games/MRF PC Port");
}

// notify shows a desktop notice through the session's helper, as information.
TEST_F(LauncherPage, NotifyShowsADesktopNotice) {
    std::string bin = home / "bin";
    std::string said = home / "said.txt";
    writeText(bin + "/notify-send", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + said + ".tmp\" && mv \"" +
                                        said + ".tmp\" \"" + said + "\"\n");
    std::filesystem::permissions(bin + "/notify-send", std::filesystem::perms::owner_all);
    env["PATH"] = bin + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    env["DISPLAY"] = ":99";
    start();
    EXPECT_EQ(result("notify", {"Marrowfall - PC Port Launcher", "Installed."}), nullptr);
    // The "--" ends the options, so a title or text that begins with a dash is still taken as
    // text.
    EXPECT_EQ(waitForLines(said),
              "--app-name=Marrowfall - PC Port Launcher\n--icon=dialog-information\n--\n"
              "Marrowfall - PC Port Launcher\nInstalled.\n");
}

TEST_F(LauncherPage, RefusesToOpenARepositoryPageThatIsNotOwnerAndName) {
    // Begins like a valid owner and name, but with its ".." parts resolved the path would lead to
    // /elsewhere.
    writeText(home / "config/MRFPCPort/launcher.json", json{{"repo", "owner/name/../../elsewhere"}}.dump());
    start();
    EXPECT_NE(error("openReleases"), "");
    EXPECT_NE(error("openRepo"), "");
}

TEST_F(LauncherPage, LaunchStartsTheGameAndItsEndArrivesAsEvents) {
    std::string dir = home / "install";
    writeText(home / "config/MRFPCPort/launcher.json", json{{"install_dir", dir}}.dump());
    writeGameFolder(dir + "/game");
    writeGameInfo(dir);
    // Settings for the fake game, placed in the launcher's environment before it starts: run for
    // 300 ms, report a crash text containing quotes, and exit with code 3.
    env["FAKE_MRF_RUN_MS"] = "300";
    env["FAKE_MRF_CRASH"] = "boom \"quoted\"";
    env["FAKE_MRF_EXIT"] = "3";
    start();
    EXPECT_EQ(error("launch"), "the port is not installed yet - open Install first");
    // Installed while the launcher is already running, so the second launch succeeds only if the
    // folder is looked at again on each call.
    installFakeGame(dir);

    // Opened before the launch so that the exit event can't be sent before anyone listens.
    EventStream stream(page.port, page.key,
                       [](const auto &events) { return endsWithThenState(events, "onGameExit"); });
    EXPECT_EQ(result("launch"), nullptr);
    auto events = stream.wait();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2],
              R"(window.onGameExit && window.onGameExit({"code":3,"crash":"boom \"quoted\""}))");
    EXPECT_TRUE(events.back().starts_with("window.onState && window.onState({")) << events.back();
    EXPECT_EQ(result("getState")["running"], false);
}

TEST_F(LauncherPage, InstallRunsAsAJobReportedThroughEvents) {
    std::string iso = home / "game.iso";
    gameImage().write(iso);
    std::string package = home / "mrf-port-patch-1.3.0.zip";
    writePackage(package, "1.3.0", {{"mrf.exe", "port"}, {"bin/a.dll", "library"}});
    std::string dir = home / "Games/MRF PC Port";
    start();
    EXPECT_EQ(error("install",
                    json::array({json{{"iso_path", iso}, {"install_dir", "games"}, {"patch_from", "skip"}}})),
              "the install location must be a full path, e.g. " + home.path() + "/Games/MRF PC Port");

    // Progress arrives many times during an install, so the end is recognised by a report with
    // done set to true and a state right after it.
    EventStream stream(page.port, page.key, [](const auto &events) {
        return endsWithThenState(events, "onProgress") &&
               events[events.size() - 2].find("\"done\":true") != std::string::npos;
    });
    json req = {{"iso_path", iso}, {"install_dir", dir}, {"patch_from", "file"}, {"patch_file", package}};
    EXPECT_EQ(result("install", json::array({req})), nullptr) << "the job runs after the call has returned";
    auto events = stream.wait();
    // At least an opening progress report, the final one and the closing state.
    ASSERT_GE(events.size(), 3u);
    EXPECT_TRUE(events.front().starts_with("window.onProgress && window.onProgress({")) << events.front();
    EXPECT_NE(events[events.size() - 2].find("\"stage\":\"Install complete\""), std::string::npos)
        << events[events.size() - 2];
    EXPECT_NE(events.back().find("\"busy\":false"), std::string::npos) << events.back();

    json s = result("getState");
    // No setInstallDir call was made: the install itself recorded its folder.
    EXPECT_EQ(s["install_dir"], dir);
    EXPECT_EQ(s["game_installed"], true);
    EXPECT_EQ(s["port_installed"], true);
    EXPECT_EQ(readText(dir + "/bin/a.dll"), "library");
}

TEST(RepoPage, IsTheRepositoryOnTheWebHost) {
    EXPECT_EQ(repoPageURL("Tarnwick/MRF-PC-Port", "/releases"),
              "https://github.com/Tarnwick/MRF-PC-Port/releases");
    EXPECT_EQ(repoPageURL("a/b", ""), "https://github.com/a/b");
}

TEST(ShaderCachePage, ReportsTheBuilderAndExitsWithCode0) {
    TempDir home;
    std::string dir = home / "install";
    writeText(home / "config/MRFPCPort/launcher.json", json{{"install_dir", dir}}.dump());
    // Two of these four count towards the total below: m01_intro and M02_Docks, the latter showing
    // that case is ignored. The credits and test maps are left out.
    for (const char *map : {"m01_intro.360.bsp", "M02_Docks.360.BSP", "credits.360.bsp", "test_a.360.bsp"})
        writeText(dir + "/game/marrowfall/maps/" + map, "map");
    Child window(launcherExePath(), {"--shader-cache"}, serveEnv(home));
    auto line = window.readLine(30000);
    ASSERT_TRUE(line) << window.errText();
    Page page = parsePageLine(*line, "Shader cache page");
    ASSERT_NE(page.port, 0) << *line;
    auto call = [&](const std::string &name) { return callPage(page, name); };
    json status = call("scStatus");
    EXPECT_EQ(status["result"]["state"], "idle") << status;
    EXPECT_EQ(status["result"]["total"], 2);
    EXPECT_EQ(call("scStart")["error"], "the port is not installed yet - install it with the launcher first");
    // Cancelling while idle is accepted and answers null.
    EXPECT_EQ(call("scCancel"), json::parse(R"({"result": null})"));
    EXPECT_EQ(call("scDelete")["error"],
              "the game has not reported its cache folder yet - start the game once first");
    EXPECT_EQ(call("scExit"), json::parse(R"({"result": null})"));
    EXPECT_EQ(window.wait(60000), 0) << window.errText();
}

TEST(PickInstallDir, KeepsAnInstallFolderAndOtherwiseAddsOne) {
    TempDir t;
    // Holding mrf.exe makes this an install folder whatever its name is.
    writeText(t / "has-port/mrf.exe", "x");
    // Empty, so it can be recognised by its name alone, compared without regard to case.
    std::filesystem::create_directories(t / "games/mrf pc PORT");
    struct Case {
        std::string chosen, want;
    };
    // The "games" case adds the standard name as spelled, even though a folder with the same name
    // in other case exists inside it. The root case must give one slash, not "//MRF PC Port".
    for (const Case &c : std::vector<Case>{
             {t / "games/mrf pc PORT", t / "games/mrf pc PORT"},
             {t / "has-port", t / "has-port"},
             {t / "games", t / "games/MRF PC Port"},
             {"/", "/MRF PC Port"},
         }) {
        SCOPED_TRACE(c.chosen);
        EXPECT_EQ(installDirFromChoice(c.chosen), c.want);
    }
}

}  // namespace
