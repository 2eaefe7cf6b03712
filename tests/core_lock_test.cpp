// One writer per install folder: two holders of the lock exclude each other (a job and a mods save, a shader
// cache build and anything else), the lock goes with its holder, and a game keeps it until it ends while its
// own launcher's saves go on. One writer of "launcher.json" at a time, each change applied to the file as
// it is then.
#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/install_lock.h"
#include "game/shadercache.h"
#include "platform/platform.h"
#include "support/child.h"
#include "support/fake_window_host.h"
#include "support/file_tree.h"
#include "support/game_fixture.h"
#include "support/scoped_env.h"
#include "support/testutil.h"
#include "support/xiso_builder.h"

using namespace std::chrono_literals;

TEST(InstallLock, TwoHoldersExcludeEachOtherAndTheLockGoesWithItsHolder) {
    TempDir t;
    std::string dir = t / "install";
    ASSERT_TRUE(platform::createDirs(dir));
    {
        auto first = lockInstallFolder(dir);
        ASSERT_TRUE(first) << first.error().message;
        auto second = lockInstallFolder(dir);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().message, "another launcher is working on this install folder");
    }
    EXPECT_EQ(entriesIn(dir), std::vector<std::string>{}) << "the lock file goes with its holder";
    EXPECT_TRUE(lockInstallFolder(dir)) << "released with its holder";

    auto missing = lockInstallFolder(t / "missing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("cannot lock the install folder: "))
        << missing.error().message;
    EXPECT_FALSE(platform::pathExists(t / "missing")) << "a missing folder is not created";
}

TEST(InstallLock, AWriteIntoTheFolderIsRefusedWhileAShaderCacheBuildRuns) {
    TempDir t;
    std::string dir = t / "MRF PC Port";
    installFakeGame(dir);
    writeText(dir + "/game/marrowfall/maps/c1_intro.360.bsp", "");
    ScopedEnv env(
        EnvVars{{"FAKE_MRF_RUN_MS", "30000"}, {"HOME", t / "home"}, {"XDG_CONFIG_HOME", t / "config"}});
    App app;
    app.useConfig([&](Config &c) { c.InstallDir = dir; });
    auto write = [&] {
        return app.writeInstallFolder("install the game first", [](const std::string &d, const CancelFlag &) {
            writeText(d + "/written.txt", "x");
            return ok();
        });
    };
    {
        shaderCache sc(
            dir, [](const std::string &) { return ok(); }, claimInstallFolder);
        ASSERT_TRUE(sc.start());
        auto refused = write();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "another launcher is working on this install folder");
        EXPECT_FALSE(platform::pathExists(dir + "/written.txt"));

        shaderCache other(
            dir, [](const std::string &) { return ok(); }, claimInstallFolder);
        auto second = other.start();
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().message, "another launcher is working on this install folder");
        sc.cancel();
    }
    EXPECT_TRUE(write()) << "the build's claim ended with its game";
    EXPECT_TRUE(platform::pathExists(dir + "/written.txt"));
}

// A launched game keeps the install folder locked until it ends: a second launcher (here "--install" into
// the same folder) is refused while it runs, and the page's saves in the launcher that started it go on.
TEST(InstallLock, TheGameKeepsTheFolderLockedAgainstOthersButNotItsOwnLauncher) {
    TempDir t;
    const std::string dir = t / "MRF PC Port";
    installFakeGame(dir);
    writeGameFolder(dir + "/game");
    writeGameInfo(dir);
    writeGameFolder(t / "source");
    ScopedEnv env(EnvVars{{"FAKE_MRF_RUN_MS", "120000"},
                          {"FAKE_MRF_RECORD", t / "record.txt"},
                          {"HOME", t / "home"},
                          {"XDG_CONFIG_HOME", t / "config"}});
    FakeWindowHost host;
    App app(&host);
    app.useConfig([&](Config &c) { c.InstallDir = dir; });
    auto launched = app.Launch();
    ASSERT_TRUE(launched) << launched.error().message;
    const int game = recordedPid(t / "record.txt");
    ASSERT_GT(game, 0);

    RunResult second = runLauncher({"--install", t / "source", dir, "skip"});
    EXPECT_EQ(second.code, 1);
    EXPECT_EQ(second.out, "FAILED: another launcher is working on this install folder\n");
    auto other = lockInstallFolder(dir);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message, "another launcher is working on this install folder");

    for (int i = 0; i < 2; ++i) {
        auto saved =
            app.writeInstallFolder("install the game first", [&](const std::string &d, const CancelFlag &) {
                writeText(d + "/mrf_settings.ini", "fov=" + std::to_string(90 + i) + "\n");
                return ok();
            });
        EXPECT_TRUE(saved) << saved.error().message;
    }
    EXPECT_EQ(readText(dir + "/mrf_settings.ini"), "fov=91\n");

    ASSERT_EQ(::kill(game, SIGKILL), 0);
    ASSERT_TRUE(host.runUntil(
        [](const std::vector<std::string> &s) {
            for (const auto &e : s)
                if (e.starts_with("window.onGameExit ")) return true;
            return false;
        },
        60s));
    EXPECT_TRUE(lockInstallFolder(dir)) << "the lock ended with the game";
}

// Two launchers change different members of "launcher.json" at once, many times over: each change is
// applied to the file as it is then, so both last values are kept.
TEST(ConfigFile, TwoProcessesChangingDifferentMembersKeepBoth) {
    TempDir t;
    std::map<std::string, std::string> env{{"HOME", t / "home"}, {"XDG_CONFIG_HOME", t / "config"}};
    writeText(t / "config/MRFPCPort/launcher.json",
              R"({"repo": "owner/game", "iso_path": "/isos/game.iso"})");
    std::vector<std::string> dirs, channels;
    for (int i = 0; i < 60; ++i) {
        dirs.push_back("/games/" + std::to_string(i));
        channels.push_back(i % 2 ? "release" : "prerelease");
    }
    std::vector<std::string> a{t / "go", "install_dir"}, b{t / "go", "channel"};
    a.insert(a.end(), dirs.begin(), dirs.end());
    b.insert(b.end(), channels.begin(), channels.end());
    b.push_back("prerelease");
    {
        // Both have read the file before either writes: a launcher that wrote its whole copy back would
        // undo the other's member.
        Child first(testProgram("config_writer"), a, env);
        Child second(testProgram("config_writer"), b, env);
        writeText(t / "go", "");
        EXPECT_EQ(first.wait(120000), 0) << first.errText();
        EXPECT_EQ(second.wait(120000), 0) << second.errText();
    }
    EXPECT_EQ(readText(t / "config/MRFPCPort/launcher.json"), R"({
  "install_dir": "/games/59",
  "iso_path": "/isos/game.iso",
  "repo": "owner/game",
  "channel": "prerelease"
})");
    EXPECT_FALSE(platform::pathExists(t / "config/MRFPCPort/launcher.json.lock"));
}
