// The --play mode end to end: the built launcher starts the stand-in game from the configured or the
// named install folder with the mods applied, passes the game's exit code and Steam's variables on, and
// tells its errors on standard error.
#include <filesystem>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/game_fixture.h"
#include "support/testutil.h"
#include "support/xiso_builder.h"

namespace {

// The members are initialised in this order, so t must stay first: the other paths lie inside it.
// Each test gets a new fixture, so a record file can only come from a game started by that same
// test.
struct CliPlay : ::testing::Test {
    TempDir t;
    std::string dir = t / "Games/MRF PC Port";
    std::string record = t / "record.txt";

    CliPlay() {
        installFakeGame(dir);
        writeGameFolder(dir + "/game");
        writeGameInfo(dir);
        // One enabled mod: Launch writes its folder into the search path file.
        writeText(dir + "/game/mods/hd-rocks/mod.json", R"({"title": "HD Rocks", "version": "1.0"})");
        writeText(dir + "/game/mods/hd-rocks/materials/rock.vtf", "texture");
        writeText(dir + "/mods.json", R"({"order": ["hd-rocks"], "enabled": {"hd-rocks": true}})");
    }
    // Puts --play before the arguments. The settings below are assigned after the caller's map
    // arrives, so they replace entries of the same name; others, such as PATH or FAKE_MRF_EXIT,
    // pass through untouched.
    RunResult play(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
        args.insert(args.begin(), "--play");
        env["HOME"] = t / "home";
        env["XDG_CONFIG_HOME"] = t / "config";
        env["DISPLAY"] = "";  // no desktop notice from the tests
        env["WAYLAND_DISPLAY"] = "";
        env["FAKE_MRF_RECORD"] = record;
        return runLauncher(args, env);
    }
    // The folder is pasted into the JSON text without escaping, so it must hold no quotation mark
    // or backslash. Tests that don't call this run with no launcher.json at all.
    void configure(const std::string &installDir) {
        writeText(t / "config/MRFPCPort/launcher.json",
                  R"({"install_dir": ")" + installDir +
                      R"(", "iso_path": "", "repo": "Tarnwick/MRF-PC-Port", "channel": "release"})");
    }
};

}  // namespace

TEST_F(CliPlay, StartsTheGameWithTheModsAndPassesItsExitCodeAndSteamsVariablesOn) {
    configure(dir);
    // The 20-digit id is larger than a signed 64-bit number can hold (at most
    // 9223372036854775807), and the other id is 0. Both must arrive digit for digit, which shows
    // that neither is cut short or dropped on the way.
    auto r = play({}, {{"FAKE_MRF_EXIT", "7"},
                       {"SteamGameId", "12345678901234567890"},
                       {"SteamAppId", "0"},
                       {"FAKE_MRF_RECORD_ENV", "SteamGameId,SteamAppId"}});
    EXPECT_EQ(r.code, 7) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const std::string rec = readText(record);
    EXPECT_NE(rec.find("cwd=" + dir + "\n"), std::string::npos) << rec;
    EXPECT_NE(rec.find("env=SteamGameId=12345678901234567890\nenv=SteamAppId=0\n"), std::string::npos) << rec;
    // gameinfo.xtx belongs to the game folder, so this shows that the start itself wrote the mod
    // in before the game ran.
    EXPECT_NE(readText(dir + "/game/marrowfall/gameinfo.xtx").find("hd-rocks"), std::string::npos)
        << "the enabled mod is in the search path";
}

TEST_F(CliPlay, ANamedFolderIsPlayedWithoutBecomingTheConfiguredOneAndACrashIsTold) {
    // This folder is never created. A launcher that preferred the configuration to the named
    // folder would fail here instead of reaching the game.
    configure(t / "elsewhere");
    auto r = play({dir}, {{"FAKE_MRF_CRASH", "Unhandled exception at mrf.exe+0x10"}, {"FAKE_MRF_EXIT", "3"}});
    // The crash text goes to standard error, but the launcher still exits with the game's own 3,
    // not with the 1 it uses for its own errors.
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, "mrf-launcher: the game crashed (exit code 3):\nUnhandled exception at mrf.exe+0x10\n");
    EXPECT_NE(readText(t / "config/MRFPCPort/launcher.json").find(t / "elsewhere"), std::string::npos)
        << "the configuration is unchanged";
}

TEST_F(CliPlay, ErrorsGoToStandardErrorWithExitCodeOne) {
    struct Case {
        const char *name;
        std::function<std::vector<std::string>()> prepare;
        std::string err;
    };
    // Each entry's prepare runs just before its launch, not when the table is built. The last one
    // deletes a file from the shared install folder, so an entry added after it would find that
    // folder already incomplete.
    const Case cases[] = {
        {"nothing configured", [] { return std::vector<std::string>{}; },
         "mrf-launcher: cannot start the game: no install folder is configured - install the game in the "
         "launcher first, or name the install folder after --play\n"},
        {"no port", [&] { return std::vector<std::string>{t / "empty"}; },
         "mrf-launcher: cannot start the game: the port is not installed yet - open Install first\n"},
        {"a game file missing",
         [&] {
             std::filesystem::remove(dir + "/game/default.xex");
             return std::vector<std::string>{dir};
         },
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = play(c.prepare());
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        // An entry without a full text is compared by the start of its message only.
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        } else {
            EXPECT_TRUE(r.err.starts_with(
                "mrf-launcher: cannot start the game: game files are missing or incomplete"))
                << r.err;
        }
    }
    // Checked once after the loop: a game started by any of the cases would have left the record
    // behind.
    EXPECT_FALSE(platform::pathExists(record)) << "no game was started";
}

TEST_F(CliPlay, TheLaunchSwitchesWrapTheGameAndItsExitCodeStillComesBack) {
    // Stand-ins that write their arguments beside the record, then run what they wrap.
    const std::string bin = t / "bin";
    for (const char *name : {"gamemoderun", "gamescope"}) {
        const std::string skip =
            std::string(name) == "gamescope" ? "while [ \"$1\" != -- ]; do shift; done; shift\n" : "";
        // The arguments are written before the skip, so the .txt file holds the options too. exec
        // replaces the shell with the wrapped program, whose exit code therefore becomes that of
        // the whole chain.
        writeText(bin + "/" + name,
                  "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + t / name + ".txt'\n" + skip + "exec \"$@\"\n");
        // Adds the owner's bits to those the file already has; without the execute bit the scripts
        // could not be started.
        std::filesystem::permissions(bin + "/" + name, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
    }
    writeText(
        t / "config/MRFPCPort/launcher.json",
        R"({"install_dir": ")" + dir +
            R"(", "mangohud": true, "gamemode": true, "gamescope": true, "gamescope_frame_limit": 75})");
    auto r = play({}, {{"PATH", bin}, {"FAKE_MRF_EXIT", "4"}});
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_EQ(r.err, "");
    // gamescope is outermost and wraps gamemoderun, which wraps the game. The 75 after -r is the
    // configured frame limit; the configuration above gives no size, so 1920 by 1080 is what the
    // launcher uses by itself.
    EXPECT_EQ(readText(t / "gamescope.txt"),
              "-W\n1920\n-H\n1080\n-r\n75\n--\n" + bin + "/gamemoderun\n" + dir + "/mrf.exe\n")
        << "no mangohud on the search path: that switch is left out";
    EXPECT_EQ(readText(t / "gamemoderun.txt"), dir + "/mrf.exe\n");
    EXPECT_NE(readText(record).find("cwd=" + dir + "\n"), std::string::npos) << "the game ran";
}
