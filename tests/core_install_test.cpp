// The install and update jobs of the launcher window, end to end on an App with a recording window:
// game files from a folder or a disc image, the patch from a file or the fake release service.
#include <filesystem>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/paths.h"
#include "core/app.h"
#include "disc/identify.h"
#include "patch/apply.h"
#include "patch/manifest.h"
#include "support/fake_release_service.h"
#include "support/fake_window_host.h"
#include "support/scoped_env.h"
#include "support/testutil.h"
#include "support/xiso_builder.h"
#include "support/zip_builder.h"

namespace {

using Fake = FakeReleaseService;
const std::string kRepo = "owner/game";

struct InstallFixture : ::testing::Test {
    TempDir dir;
    Fake svc;
    ScopedEnv env{svc.env()};
    FakeWindowHost host;
    std::unique_ptr<App> app;
    std::string gameFolder, image, package, install;

    InstallFixture() {
        env.set("HOME", dir / "home");
        env.set("XDG_CONFIG_HOME", dir / "config");
        env.set("TMPDIR", dir / "tmp");
        std::filesystem::create_directories(dir / "tmp");
        app = std::make_unique<App>(&host);
        app->loadConfig();
        {
            std::lock_guard lk(app->mu);
            app->cfg.Repo = kRepo;
        }
        gameFolder = dir / "extracted";
        writeGameFolder(gameFolder);
        image = dir / "marrowfall.iso";
        gameImage().write(image);
        package = dir / "mrf-port-patch-1.3.0.zip";
        writePackage(package, "1.3.0", {{"mrf.exe", "port"}, {"bin/a.dll", "library"}});
        install = dir / "Games/MRF PC Port";
    }

    // Runs the window's queue until the job has ended; returns its final report.
    json finalReport() {
        EXPECT_TRUE(host.runUntilIdle());
        app->waitTasks();
        host.runQueued();
        auto events = host.events();
        EXPECT_GE(events.size(), 2u);
        if (events.size() < 2) return {};
        EXPECT_EQ(events.back().name, "onState");
        EXPECT_EQ(events.back().payload["busy"], false);
        const auto &last = events[events.size() - 2];
        EXPECT_EQ(last.name, "onProgress");
        EXPECT_EQ(last.payload["done"], true);
        return last.payload;
    }
    void setRunning() {
        static int stand;
        std::lock_guard lk(app->mu);
        app->game =
            std::shared_ptr<GameProcess>(std::shared_ptr<void>(), reinterpret_cast<GameProcess *>(&stand));
    }
    std::vector<std::string> tempLeft() const {
        std::vector<std::string> out;
        for (auto &e : std::filesystem::directory_iterator(dir / "tmp"))
            out.push_back(e.path().string());
        return out;
    }
};

}  // namespace

TEST_F(InstallFixture, UpdatesNeedAnInstallationAndNoRunningGame) {
    auto none = app->ApplyPatchFrom("file", package);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "install the game first");

    {
        std::lock_guard lk(app->mu);
        app->cfg.InstallDir = install;
    }
    setRunning();
    auto running = app->ApplyPatchFrom("file", package);
    ASSERT_FALSE(running);
    EXPECT_EQ(running.error().message, "close the game before updating");
    host.runQueued();
    EXPECT_TRUE(host.scripts().empty());
}

TEST_F(InstallFixture, AnUpdateInstallsIntoTheConfiguredFolder) {
    {
        std::lock_guard lk(app->mu);
        app->cfg.InstallDir = install;
    }
    ASSERT_TRUE(app->ApplyPatchFrom("skip", ""));
    json last = finalReport();
    EXPECT_EQ(last["stage"], "Update failed");
    EXPECT_EQ(last["error"], "unknown patch source \"skip\"") << "no prefix on an update";

    ASSERT_TRUE(app->ApplyPatchFrom("file", package));
    EXPECT_TRUE(host.runUntilIdle(2));
    app->waitTasks();
    host.runQueued();
    EXPECT_EQ(host.events().end()[-2].payload["stage"], "Update complete");
    EXPECT_EQ(app->state().PatchVersion, "1.3.0");
    EXPECT_FALSE(pathExists(configPath())) << "an update does not save the configuration";
}
