// One writer per install folder within one process: two holders of the lock exclude each other (a job and
// a mods save, a shader cache build and anything else), and the lock goes with its holder.
#include <filesystem>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/install_lock.h"
#include "game/shadercache.h"
#include "platform/platform.h"
#include "support/fake_window_host.h"
#include "support/file_tree.h"
#include "support/game_fixture.h"
#include "support/scoped_env.h"
#include "support/testutil.h"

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
