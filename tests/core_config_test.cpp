/*
 * Checks how App finds, loads and saves its configuration file, and how the configuration and the
 * install folder show up in the reported state. The file tests redirect HOME and XDG_CONFIG_HOME
 * into a temporary folder, put a launcher.json there, call loadConfig(), and then compare the
 * values in memory or the exact text written back. The redirection has to come before the App is
 * used, since the path of the file is worked out from those two variables. State is compared both
 * as a struct and as JSON, where the order of the members counts as well.
 */
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/app.h"
#include "disc/identify.h"
#include "patch/manifest.h"
#include "patch/version.h"
#include "platform/platform.h"
#include "support/scoped_env.h"
#include "support/testutil.h"
#include "support/xiso_builder.h"

namespace {

// Points the user's home and configuration folders into a temporary folder.
struct ConfigHome {
    // Declared before env, so it is built first and destroyed last: the folder is still there
    // while env is torn down.
    TempDir dir;
    ScopedEnv env;
    ConfigHome() {
        // Both variables are needed: configPath() falls back to HOME when XDG_CONFIG_HOME is empty
        // or relative, and the default install folder is built from HOME.
        env.set("HOME", dir / "home");
        env.set("XDG_CONFIG_HOME", dir / "config");
    }
    // Spelled out instead of calling configPath(), so if the location changed, the tests that
    // write here and then load would fail rather than follow it.
    std::string file() const { return dir / "config/MRFPCPort/launcher.json"; }
};

}  // namespace

TEST(ConfigPath, FollowsTheUsersConfigurationFolder) {
    ScopedEnv env;
    env.set("XDG_CONFIG_HOME", "/xdg");
    env.set("HOME", "/home/player");
    EXPECT_EQ(configPath(), "/xdg/MRFPCPort/launcher.json");
    // An empty value counts as not set, so the path falls back to .config below HOME instead of
    // becoming "/MRFPCPort/launcher.json".
    env.set("XDG_CONFIG_HOME", "");
    EXPECT_EQ(configPath(), "/home/player/.config/MRFPCPort/launcher.json");
    // A relative XDG_CONFIG_HOME is not valid and is ignored.
    env.set("XDG_CONFIG_HOME", "relative");
    EXPECT_EQ(configPath(), "/home/player/.config/MRFPCPort/launcher.json");
}

TEST(DefaultInstallDir, LiesInTheHomeFolderWhateverTheReference) {
    ScopedEnv env;
    env.set("HOME", "/home/player");
    // An empty, an absolute and a relative reference all give the same folder, so the argument has
    // no influence on the result here.
    for (const char *ref : {"", "/mnt/discs/marrowfall.iso", "relative.iso"}) {
        SCOPED_TRACE(ref);
        EXPECT_EQ(defaultInstallDir(ref), "/home/player/Games/MRF PC Port");
    }
}

TEST(Config, LoadsMembersAndAppliesTheRepositoryAndChannelRules) {
    struct Case {
        const char *file;
        // Filled in the order InstallDir, IsoPath, Repo, Channel; members left out of the braces
        // keep their defaults.
        Config want;
    };
    const std::string repo(kDefaultRepo);
    // Only the exact text "prerelease" selects that channel: "Prerelease" and "beta" both load as
    // "release". Member names are looser, since "INSTALL_DIR" still fills InstallDir. An empty or
    // null repo becomes the default one.
    for (const auto &[file, want] : std::initializer_list<Case>{
             {R"({"install_dir":"/g","iso_path":"/d.iso","repo":"a/b","channel":"prerelease"})",
              {"/g", "/d.iso", "a/b", "prerelease"}},
             {R"({"channel":"Prerelease"})", {"", "", repo, "release"}},
             {R"({"channel":"beta"})", {"", "", repo, "release"}},
             {R"({"repo":"","channel":""})", {"", "", repo, "release"}},
             // wrong types are skipped, the other members still load; unknown members are ignored
             {R"({"install_dir":5,"iso_path":"/d.iso","repo":null,"channel":["prerelease"],"extra":{}})",
              {"", "/d.iso", repo, "release"}},
             {R"({"INSTALL_DIR":"/g"})", {"/g", "", repo, "release"}},
             // not valid JSON, or not an object: nothing changes
             {R"({"install_dir":"/g")", {"", "", repo, "release"}},
             {R"({"install_dir":"/g"} {"x":1})", {"", "", repo, "release"}},
             {R"(["/g"])", {"", "", repo, "release"}},
             {"", {"", "", repo, "release"}},
         }) {
        SCOPED_TRACE(file);
        // A new home for each row, so that no row can load the file of the row before it.
        ConfigHome home;
        // The last row creates a file of zero bytes, which is a different case from the missing
        // file tested below.
        writeText(home.file(), file);
        App app;
        app.loadConfig();
        Config got = app.config();
        EXPECT_EQ(got.InstallDir, want.InstallDir);
        EXPECT_EQ(got.IsoPath, want.IsoPath);
        EXPECT_EQ(got.Repo, want.Repo);
        EXPECT_EQ(got.Channel, want.Channel);
    }
}

TEST(Config, WithoutAFileTheStateShowsTheDefaults) {
    ConfigHome home;
    App app;
    app.loadConfig();
    State s = app.state();
    EXPECT_EQ(kLauncherVersion, "1.3.0") << "the project's version in CMakeLists.txt, pinned here once";
    EXPECT_EQ(s.LauncherVersion, kLauncherVersion);
    EXPECT_EQ(s.InstallDir, "");
    // Written out as text, whereas the table above compares with kDefaultRepo and would not notice
    // a changed constant.
    EXPECT_EQ(s.Repo, "Tarnwick/MRF-PC-Port");
    EXPECT_EQ(s.Channel, "release");
    // The suggested folder is reported separately; InstallDir stays empty until a folder has been
    // configured.
    EXPECT_EQ(s.DefaultDir, home.dir / "home/Games/MRF PC Port");
    EXPECT_FALSE(platform::pathExists(home.file())) << "loading never writes";
}

TEST(Config, SavesAllFourMembersInTheFileLayout) {
    ConfigHome home;
    // The members stand in the opposite order to the saved layout, two are missing and repo is
    // empty, so the save has to reorder, complete and apply the default. The quotes in the folder
    // name check that escaping survives both reading and writing.
    writeText(home.file(), R"({"repo":"","install_dir":"/games/mrf \"x\""})");
    App app;
    app.loadConfig();
    app.saveConfig();
    // The whole text is compared: two spaces of indent, a fixed order, no line break at the end,
    // and no launch switches while they are at their defaults.
    EXPECT_EQ(readText(home.file()),
              "{\n"
              "  \"install_dir\": \"/games/mrf \\\"x\\\"\",\n"
              "  \"iso_path\": \"\",\n"
              "  \"repo\": \"Tarnwick/MRF-PC-Port\",\n"
              "  \"channel\": \"release\"\n"
              "}");
    // umask can only be read by setting it, so it is set to 0 and put back at once. With a mask of
    // 022 the expected mode is 0644; with 077 it is 0600.
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(modeBits(home.file()), 0644u & ~mask);

    // What was saved loads back unchanged.
    app.updateConfig([](Config &c) { c = {"/a", "/b.iso", "o/n", "prerelease"}; });
    // A second App has nothing in memory, so its values must come from the file. No saveConfig()
    // was called after updateConfig(), which therefore has to save by itself.
    App again;
    again.loadConfig();
    Config c = again.config();
    EXPECT_EQ(c.InstallDir, "/a");
    EXPECT_EQ(c.IsoPath, "/b.iso");
    EXPECT_EQ(c.Repo, "o/n");
    EXPECT_EQ(c.Channel, "prerelease");
}

TEST(Config, LaunchSwitchesComeAfterTheDocumentedMembersAndOthersMembersStay) {
    ConfigHome home;
    // "future" and "steam" are names the launcher does not know, and "Gamescope" is a known one in
    // other letters.
    writeText(home.file(),
              R"({"channel":"prerelease","future":{"a":[1,2]},"install_dir":"/g","Gamescope":true,)"
              R"("steam":"x"})");
    App app;
    app.loadConfig();
    EXPECT_TRUE(app.config().Gamescope) << "members match without regard to letter case";
    app.updateConfig([](Config &c) {
        c.MangoHud = true;
        c.GamescopeWidth = 2560;
        c.GamescopeHeight = 1440;
        c.FrameLimit = 60;
    });
    // "Gamescope" comes back once, under its lower-case name, and is not kept a second time as an
    // unknown member. gamemode is still off and so is left out.
    EXPECT_EQ(readText(home.file()),
              "{\n"
              "  \"install_dir\": \"/g\",\n"
              "  \"iso_path\": \"\",\n"
              "  \"repo\": \"Tarnwick/MRF-PC-Port\",\n"
              "  \"channel\": \"prerelease\",\n"
              "  \"mangohud\": true,\n"
              "  \"gamescope\": true,\n"
              "  \"gamescope_width\": 2560,\n"
              "  \"gamescope_height\": 1440,\n"
              "  \"gamescope_frame_limit\": 60,\n"
              "  \"future\": {\n"
              "    \"a\": [\n"
              "      1,\n"
              "      2\n"
              "    ]\n"
              "  },\n"
              "  \"steam\": \"x\"\n"
              "}");
    // Switched off again, the switches leave the file; the others' members still stay.
    app.updateConfig([](Config &c) { c = {"/g", "", std::string(kDefaultRepo), "release"}; });
    // Assigning four values resets the rest of Config to its defaults, which drops all five switch
    // members from the file. The unknown members survive although the whole Config value was
    // replaced.
    EXPECT_EQ(readText(home.file()),
              "{\n"
              "  \"install_dir\": \"/g\",\n"
              "  \"iso_path\": \"\",\n"
              "  \"repo\": \"Tarnwick/MRF-PC-Port\",\n"
              "  \"channel\": \"release\",\n"
              "  \"future\": {\n"
              "    \"a\": [\n"
              "      1,\n"
              "      2\n"
              "    ]\n"
              "  },\n"
              "  \"steam\": \"x\"\n"
              "}");
}

TEST(Config, AFileNestedDeeperThanAConfigurationKeepsNoneOfItsOtherMembers) {
    ConfigHome home;
    // Forty arrays inside one another, which with the enclosing object makes 41 levels.
    const std::string deep = std::string(40, '[') + std::string(40, ']');
    writeText(home.file(), R"({"install_dir":"/g","other":1,"deep":)" + deep + "}");
    App app;
    app.loadConfig();
    app.updateConfig([](Config &c) { c.GameMode = true; });
    // install_dir still loads, but "other" is lost along with "deep": the depth of one unknown
    // member decides for all of them.
    EXPECT_EQ(readText(home.file()),
              "{\n"
              "  \"install_dir\": \"/g\",\n"
              "  \"iso_path\": \"\",\n"
              "  \"repo\": \"Tarnwick/MRF-PC-Port\",\n"
              "  \"channel\": \"release\",\n"
              "  \"gamemode\": true\n"
              "}");
}

TEST(Config, LaunchSwitchValuesTheSwitchesDoNotTakeLoadAsDefaults) {
    struct Case {
        const char *file;
        // Filled in the order mangohud, gamemode, gamescope, width, height, frameLimit.
        LaunchSwitches want;
    };
    // Each member is judged alone. In the second row the text "on", the number 1, the text "1280",
    // -800 and 4000 are all refused and become false or 0, while gamescope beside them still loads
    // as true. A fraction such as 10.5 is refused, not rounded.
    for (
        const auto &[file, want] : std::initializer_list<Case>{
            {R"({"mangohud":true,"gamemode":true,"gamescope":true,"gamescope_width":1280,"gamescope_height":800,
                 "gamescope_frame_limit":40})",
             {true, true, true, 1280, 800, 40}},
            {R"({"mangohud":"on","gamemode":1,"gamescope":true,"gamescope_width":"1280","gamescope_height":-800,
                 "gamescope_frame_limit":4000})",
             {false, false, true, 0, 0, 0}},
            // 4294968216 is 920 once wrapped into 32 bits: refused, never wrapped
            {R"({"gamescope_width":4294968216,"gamescope_height":10.5,"gamescope_frame_limit":-1})",
             {false, false, false, 0, 0, 0}},
        }) {
        SCOPED_TRACE(file);
        ConfigHome home;
        writeText(home.file(), file);
        App app;
        app.loadConfig();
        LaunchSwitches got = launchSwitches(app.config());
        EXPECT_EQ(got.mangohud, want.mangohud);
        EXPECT_EQ(got.gamemode, want.gamemode);
        EXPECT_EQ(got.gamescope, want.gamescope);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_EQ(got.frameLimit, want.frameLimit);
        EXPECT_EQ(readText(home.file()), file) << "loading never writes";
    }
}

// Each new ConfigHome takes over the variables while the earlier ones are still alive, so every
// App here has to be used before the next home is made.
TEST(Config, SavingCreatesTheFolderAndAFailedSaveChangesNothing) {
    ConfigHome home;
    App app;
    app.loadConfig();
    app.saveConfig();  // the folders do not exist yet
    EXPECT_TRUE(platform::pathExists(home.file()));

    // "launcher.json" is a folder: the save fails silently and leaves no temporary file behind.
    ConfigHome occupied;
    // Writing a file below launcher.json turns that path into a folder, which a saved file cannot
    // replace.
    writeText(occupied.file() + "/keep", "x");
    App second;
    second.loadConfig();
    second.saveConfig();
    EXPECT_EQ(readText(occupied.file() + "/keep"), "x");
    std::vector<std::string> left;
    // A temporary file left by the failed save would appear here as a second name.
    for (auto &e : std::filesystem::directory_iterator(occupied.dir / "config/MRFPCPort"))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"launcher.json"});

    // The configuration folder cannot be created at all: nothing is written, nothing fails.
    ConfigHome blocked;
    // With a plain file at this path, no MRFPCPort folder can be made below it.
    writeText(blocked.dir / "config", "a file where the folder should be");
    App third;
    third.loadConfig();
    third.saveConfig();
    EXPECT_EQ(readText(blocked.dir / "config"), "a file where the folder should be");
}

TEST(State, ReportsThePortAndLeavesOutAnEmptyGameError) {
    ConfigHome home;
    App app;
    app.loadConfig();

    // With no install folder configured the game is not installed, yet there is no error either. A
    // missing game_error therefore does not mean that the game is ready.
    ojson none = toJson(app.state());
    EXPECT_FALSE(none.contains("game_error"));
    EXPECT_EQ(none["port_installed"], false);
    EXPECT_EQ(none["game_installed"], false);
    EXPECT_EQ(none["patch_version"], "");

    std::string dir = home.dir / "install";
    // Four bytes of text are enough for PortInstalled: the file has to exist, its content is not
    // examined.
    writeText(dir + "/mrf.exe", "port");
    app.useConfig([&](Config &c) { c.InstallDir = dir; });
    State s = app.state();
    EXPECT_TRUE(s.PortInstalled);
    EXPECT_FALSE(s.GameInstalled);
    EXPECT_EQ(s.GameError, "the game files are not installed yet - open Install first");
    EXPECT_EQ(toJson(s)["game_error"], s.GameError);
    EXPECT_EQ(s.PatchVersion, "") << "no installed record";

    writeGameFolder(dir + "/game");
    s = app.state();
    EXPECT_TRUE(s.GameInstalled);
    EXPECT_FALSE(toJson(s).contains("game_error"));

    // Ready means Launch finds every file it needs: the search path file Launch rewrites too (or its
    // first backup, which Launch rewrites it from). A missing game file reads as damaged game files.
    std::filesystem::rename(dir + "/game/marrowfall/gameinfo.xtx",
                            dir + "/game/marrowfall/gameinfo.xtx.orig");
    // Only the .orig backup exists at this point, and that is enough.
    EXPECT_TRUE(app.state().GameInstalled);
    std::filesystem::remove(dir + "/game/marrowfall/gameinfo.xtx.orig");
    s = app.state();
    EXPECT_FALSE(s.GameInstalled);
    EXPECT_EQ(s.GameError,
              "game files are missing or incomplete (missing marrowfall/gameinfo.xtx in " + dir +
                  "/game) - run Install again from your disc image or game folder to repair them");
    // Puts the removed file back, so the checks below run on a complete game folder.
    writeGameFolder(dir + "/game");

    PatchManifest m;
    m.Name = "MRF PC Port";
    m.Version = "1.3.0";
    m.BuildDate = "2024-05-01T12:00:00+02:00";
    m.Notes = "Fixes \"quotes\"";
    writeText(dir + "/installed.json", EncodeManifest(m));
    s = app.state();
    EXPECT_EQ(s.PatchVersion, "1.3.0");
    EXPECT_EQ(s.PatchDate, "2024-05-01T12:00:00+02:00");
    EXPECT_EQ(s.PatchNotes, "Fixes \"quotes\"");
    // Only a new call to state() sees the broken record. s remains the snapshot taken from the
    // valid one, and the checks of s below rely on that.
    writeText(dir + "/installed.json", "{broken");
    EXPECT_EQ(app.state().PatchVersion, "") << "an unreadable record leaves the patch members empty";
    EXPECT_FALSE(s.Busy);
    EXPECT_FALSE(s.Running);

    std::vector<std::string> keys;
    ojson j = toJson(s);
    for (auto &[k, v] : j.items())
        keys.push_back(k);
    // Pins the first eight names, and "busy" as the last; members between them may change without
    // failing this test.
    std::vector<std::string> order{"launcher_version", "install_dir",    "default_dir",   "iso_path", "repo",
                                   "channel",          "port_installed", "game_installed"};
    // Must stop the test when it fails, because begin() + order.size() would otherwise run past
    // the end of keys.
    ASSERT_GE(keys.size(), order.size());
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + order.size()), order);
    EXPECT_EQ(keys.back(), "busy");
}
