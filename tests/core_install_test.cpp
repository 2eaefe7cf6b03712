// The install and update jobs of the launcher window, end to end on an App with a recording window:
// game files from a folder or a disc image, the patch from a file or the fake release service.
#include <csignal>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "core/app.h"
#include "disc/identify.h"
#include "game/runtime.h"
#include "patch/apply.h"
#include "patch/manifest.h"
#include "platform/platform.h"
#include "release/releases.h"
#include "support/app_fixture.h"
#include "support/file_tree.h"
#include "support/game_fixture.h"
#include "support/testutil.h"
#include "support/xiso_builder.h"
#include "support/zip_builder.h"

namespace {

struct InstallFixture : AppFixture {
    std::string gameFolder, image, package, install;

    InstallFixture() {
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
    int gamePid = -1;
    // Starts the stand-in game from an installation of its own; it runs until the test ends.
    void startGame() {
        std::string running = dir / "running";
        installFakeGame(running);
        writeGameFolder(running + "/game");
        writeGameInfo(running);
        env.set("FAKE_MRF_RECORD", dir / "record.txt");
        env.set("FAKE_MRF_RUN_MS", "30000");
        setConfig([&](Config &c) { c.InstallDir = running; });
        ASSERT_TRUE(app->Launch());
        gamePid = recordedPid(dir / "record.txt");
        ASSERT_GT(gamePid, 0);
    }
    ~InstallFixture() override {
        if (gamePid > 0) ::kill(gamePid, SIGKILL);
    }
};

}  // namespace

TEST_F(InstallFixture, UpdatesNeedAnInstallationAndNoRunningGame) {
    auto none = app->ApplyPatchFrom("file", package);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "install the game first");

    startGame();
    auto running = app->ApplyPatchFrom("file", package);
    ASSERT_FALSE(running);
    EXPECT_EQ(running.error().message, "close the game before updating");
    host.runQueued();
    EXPECT_TRUE(host.scripts().empty());
}

TEST_F(InstallFixture, AnUpdateInstallsIntoTheConfiguredFolder) {
    setConfig([&](Config &c) { c.InstallDir = install; });
    ASSERT_TRUE(app->ApplyPatchFrom("skip", ""));
    json last = finalReport();
    EXPECT_EQ(last["stage"], "Update failed");
    EXPECT_EQ(last["error"], "unknown patch source \"skip\"") << "no prefix on an update";

    ASSERT_TRUE(app->ApplyPatchFrom("file", package));
    EXPECT_TRUE(host.runUntilIdle(2));
    app->waitTasks();
    host.runQueued();
    EXPECT_EQ(host.events().end()[-2].payload["stage"], "Update complete");
    // The update's reports count the package's bytes.
    EXPECT_EQ(host.events().end()[-4].payload.dump(),
              R"({"bytes_done":11,"bytes_total":11,"detail":"2 / 2  bin/a.dll","done":false,"percent":100,)"
              R"("stage":"Installing patch 1.3.0"})");
    EXPECT_EQ(app->state().PatchVersion, "1.3.0");
    EXPECT_FALSE(platform::pathExists(configPath())) << "an update does not save the configuration";
}
TEST_F(InstallFixture, RequestsAreCheckedBeforeAnyJobStarts) {
    std::string broken = dir / "broken";
    writeText(broken + "/default.xex", "x");
    std::string notPatch = dir / "notes.zip";
    writeText(notPatch, "not a zip at all");
    std::string tooNew = dir / "too-new.zip";
    PatchManifest newer = manifestFor("2.0.0", {{"mrf.exe", "port"}});
    newer.MinLauncher = "9.0";
    writePackage(tooNew, newer, {{"mrf.exe", "port"}});
    struct Case {
        InstallRequest req;
        std::string want;
    };
    for (const auto &[req, want] : std::vector<Case>{
             {{image, "", "  ", "skip", ""}, "choose an install location first"},
             // The example is a Linux path on Linux: the player's home folder.
             {{image, "", "Games/MRF", "skip", ""},
              "the install location must be a full path, e.g. " + (dir / "home") + "/Games/MRF PC Port"},
             {{image, broken, install, "skip", ""}, ValidateGameFolder(broken).error().message},
             {{dir / "missing.iso", "", install, "skip", ""},
              InspectISO(dir / "missing.iso").error().message},
             // A patch that cannot be installed stops the install before any game file is copied.
             {{image, "", install, "file", notPatch}, ReadPatchManifest(notPatch).error().message},
             {{image, "", install, "file", ""}, "no patch file selected"},
             {{image, "", install, "zip", package}, "unknown patch source \"zip\""},
             {{image, "", install, "file", tooNew},
              "patch 2.0.0 needs launcher 9.0 or newer (this is 1.3.0)"},
         }) {
        SCOPED_TRACE(want);
        auto s = app->Install(req);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message, want);
    }
    host.runQueued();
    EXPECT_TRUE(host.scripts().empty());
    EXPECT_FALSE(app->busy());
    EXPECT_FALSE(platform::pathExists(install)) << "nothing under the install folder";
    EXPECT_FALSE(platform::pathExists(configPath())) << "the configuration is unchanged";
    EXPECT_EQ(app->config().InstallDir, "");
}

TEST_F(InstallFixture, AnInstallFolderThatCannotBeWrittenIsNamedWithTheFix) {
    // The kernel's own folder refuses new files even to an administrator, whom the permission bits let
    // through everywhere else.
    auto s = app->Install({image, "", "/sys/MRF PC Port", "skip", ""});
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().message.starts_with("you cannot write to /sys (write /sys: ")) << s.error().message;
    EXPECT_TRUE(
        s.error().message.ends_with("). Choose a location you own, e.g. " + (dir / "home") +
                                    "/Games/MRF PC Port, or give your user write permission for /sys"))
        << s.error().message;
    EXPECT_FALSE(app->busy());
}

TEST_F(InstallFixture, AnInstallFolderUnderTheHomeFolderMayBeTyped) {
    ASSERT_TRUE(app->Install({"", gameFolder, " ~/Games/MRF PC Port", "skip", ""}));
    EXPECT_EQ(finalReport()["stage"], "Install complete");
    EXPECT_EQ(app->config().InstallDir, dir / "home/Games/MRF PC Port");
    EXPECT_TRUE(app->state().GameInstalled);

    auto set = app->setInstallDir("~/Other");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->InstallDir, dir / "home/Other");
}

TEST_F(InstallFixture, AnInstallWhileTheGameRunsFailsInsideTheJob) {
    startGame();
    ASSERT_TRUE(app->Install({image, "", install, "skip", ""}));
    // The game's watch runs on: the job's end is read from the events, without waiting for every task.
    ASSERT_TRUE(host.runUntilIdle());
    auto events = host.events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.back().name, "onState");
    json last = events.end()[-2].payload;
    EXPECT_EQ(last["stage"], "Install failed");
    EXPECT_EQ(last["error"], "close the game before installing");
    EXPECT_FALSE(platform::pathExists(install));
}

TEST_F(InstallFixture, AFolderWithSkipInstallsOnlyTheGameFilesAndSavesTheConfiguration) {
    // The image named beside the folder does not exist: the folder wins and the image is never opened.
    std::string unused = dir / "never-opened.iso";
    ASSERT_TRUE(app->Install({unused, gameFolder, "  " + install + " ", "skip", ""}));
    json last = finalReport();
    EXPECT_EQ(last["stage"], "Install complete");
    EXPECT_FALSE(last.contains("error"));

    EXPECT_TRUE(ValidateGameFolder(install + "/game"));
    EXPECT_FALSE(platform::pathExists(install + "/installed.json"));
    EXPECT_FALSE(platform::pathExists(install + "/mrf.exe"));

    auto saved = parseJson(readText(configPath()));
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["install_dir"], install) << "trimmed";
    EXPECT_EQ((*saved)["iso_path"], unused) << "the image path as sent";

    State s = app->state();
    EXPECT_TRUE(s.GameInstalled);
    EXPECT_FALSE(s.PortInstalled);
}

TEST_F(InstallFixture, AnImageWithALocalPackageInstallsGameAndPort) {
    ASSERT_TRUE(app->Install({image, "", install, "file", package}));
    json last = finalReport();
    EXPECT_EQ(last["stage"], "Install complete") << last.dump();

    State s = app->state();
    EXPECT_TRUE(s.GameInstalled) << s.GameError;
    EXPECT_TRUE(s.PortInstalled);
    EXPECT_EQ(s.PatchVersion, "1.3.0");
    EXPECT_EQ(readText(install + "/bin/a.dll"), "library");
    EXPECT_TRUE(platform::pathExists(package)) << "a user's own package is kept";

    // The page saw extraction progress before the final report, none of it final; one percent for the
    // whole install that never goes back, and bytes that count the game files and the patch together.
    uint64_t gameBytes = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(install + "/game"))
        if (e.is_regular_file()) gameBytes += e.file_size();
    const uint64_t wholeBytes = gameBytes + std::string("port").size() + std::string("library").size();
    auto events = host.events();
    bool extracting = false, patching = false;
    double percent = 0;
    for (size_t i = 0; i + 2 < events.size(); ++i) {
        const json &p = events[i].payload;
        SCOPED_TRACE(p.dump());
        EXPECT_EQ(p["done"], false);
        EXPECT_GE(p["percent"].get<double>(), percent);
        percent = p["percent"].get<double>();
        if (p["stage"] == "Extracting game files") extracting = true;
        if (p["stage"] == "Installing patch 1.3.0") {
            patching = true;
            EXPECT_GT(percent, 99.0) << "the patch is the last few bytes of the install";
        }
        if (p["stage"] != "Patch 1.3.0 installed") {
            EXPECT_EQ(p["bytes_total"], wholeBytes);
        }
    }
    EXPECT_TRUE(extracting);
    EXPECT_TRUE(patching);
    EXPECT_EQ(percent, 100);
}

TEST_F(InstallFixture, ACancelBeforeTheGameFilesCopiesNothing) {
    // The newest release is looked up first; the player cancels while the service has not answered.
    svc.closeGate("/repos/");
    ASSERT_TRUE(app->Install({image, "", install, "github", ""}));
    ASSERT_TRUE(svc.waitHeld(1));
    app->cancelJob();
    json last = finalReport();
    EXPECT_EQ(last["stage"], "Install cancelled");
    EXPECT_EQ(last["cancelled"], true);
    EXPECT_FALSE(last.contains("error"));
    EXPECT_EQ(listFiles(install), std::vector<std::string>{});
    EXPECT_EQ(app->config().InstallDir, "");
}

TEST_F(InstallFixture, APatchThatCannotBeObtainedKeepsTheGameFiles) {
    // No release has been published: told after the game files, which stay installed.
    ASSERT_TRUE(app->Install({"", gameFolder, install, "github", ""}));
    json last = finalReport();
    EXPECT_EQ(last["stage"], "Install failed");
    EXPECT_EQ(
        last["error"],
        "game files are installed, but the patch could not be installed: no release with a patch has been "
        "published on github.example/owner/game yet - install from a local patch file instead");
    EXPECT_TRUE(ValidateGameFolder(install + "/game"));
    EXPECT_EQ(app->config().InstallDir, install) << "the configuration points at the game files";
}

TEST_F(InstallFixture, TheGithubSourceDownloadsInstallsAndRemovesThePackage) {
    // Big enough for the slow download to report progress; stored, so the package stays that big.
    std::string big = dir / "big.zip";
    writePackage(big,
                 manifestFor("1.3.0", {{"mrf.exe", "port"}, {"data.bin", generatedBytes(1, 0, 1 << 20)}}),
                 {{"mrf.exe", "port"}, {"data.bin", generatedBytes(1, 0, 1 << 20)}}, ZipMethod::Store);
    Fake::Release r;
    r.tag = "v1.3.0";
    r.assets.push_back(svc.fileAsset("mrf-port-patch-1.3.0.zip", readText(big), Fake::Serve::slow));
    svc.addRelease(kRepo, r);

    ASSERT_TRUE(app->Install({"", gameFolder, install, "github", ""}));
    EXPECT_TRUE(host.runUntil([](const std::vector<std::string> &scripts) {
        for (const auto &s : scripts)
            if (s.find("Downloading patch") != std::string::npos) return true;
        return false;
    }));
    json last = finalReport();
    EXPECT_EQ(last["stage"], "Install complete") << last.dump();
    EXPECT_EQ(app->state().PatchVersion, "1.3.0");
    EXPECT_EQ(tempLeft(), std::vector<std::string>{});
    // One percent over copy, download and patch: it never goes back.
    double percent = 0;
    bool downloadBytes = false;
    for (const auto &e : host.events()) {
        if (e.name != "onProgress" || e.payload["done"] == true) continue;
        EXPECT_GE(e.payload["percent"].get<double>(), percent) << e.payload.dump();
        percent = e.payload["percent"].get<double>();
        if (e.payload["stage"] == "Downloading patch") downloadBytes = e.payload.contains("bytes_done");
    }
    EXPECT_TRUE(downloadBytes);
    EXPECT_EQ(percent, 100);

    bool checking = false;
    for (const auto &e : host.events())
        if (e.payload.value("stage", "") == "Checking github.example/owner/game for the latest patch")
            checking = true;
    EXPECT_TRUE(checking);
}

TEST_F(InstallFixture, ADamagedDownloadFailsWithTheInstallersMessageAndIsRemoved) {
    std::string bytes = readText(package);
    std::string damaged = dir / "damaged.zip";
    writeText(damaged, bytes);
    flipEntryByte(damaged, "files/bin/a.dll");
    Fake::Release r;
    r.tag = "v1.3.0";
    r.assets.push_back(svc.fileAsset("mrf-port-patch-1.3.0.zip", readText(damaged)));
    svc.addRelease(kRepo, r);

    ASSERT_TRUE(app->Install({"", gameFolder, install, "github", ""}));
    json last = finalReport();
    EXPECT_EQ(last["stage"], "Install failed");
    std::string scratch = dir / "scratch";
    EXPECT_EQ(last["error"], ApplyPatch(damaged, scratch, {}).error().message) << "unchanged";
    EXPECT_EQ(tempLeft(), std::vector<std::string>{});
}

TEST_F(InstallFixture, AnInstallFolderInsideTheSourceFolderIsRefusedBeforeAnythingIsCopied) {
    const std::vector<std::string> before = listTree(gameFolder);
    const std::string inside = gameFolder + "/MRF PC Port";
    const std::string configured = app->config().InstallDir;
    ASSERT_TRUE(app->Install({"", gameFolder, inside, "skip", ""}));
    json last = finalReport();
    EXPECT_EQ(last["stage"], "Install failed");
    EXPECT_EQ(last["error"], "cannot copy " + gameFolder + " into " + inside +
                                 "/game: the target folder is inside the folder being copied");
    EXPECT_EQ(listTree(gameFolder), before) << "nothing was copied or made";
    EXPECT_EQ(app->config().InstallDir, configured);
}

// A download held at the service's gate stops at once when the job is cancelled or the App closes: the
// partial package and its folder are removed and the installation is not touched by the patch step.
TEST_F(InstallFixture, ACancelledOrClosedDownloadEndsAndLeavesNothing) {
    Fake::Release r;
    r.tag = "v1.3.0";
    std::string bytes = readText(package);
    r.assets.push_back(svc.fileAsset("mrf-port-patch-1.3.0.zip", bytes, Fake::Serve::held));
    svc.addRelease(kRepo, r);

    ASSERT_TRUE(app->Install({"", gameFolder, install, "github", ""}));
    ASSERT_TRUE(svc.waitHeld(1));
    app->cancelJob();
    // Cancelled in the patch step, after the game files: reported as cancelled, not failed, and the
    // half-done folder does not become the configured install.
    finalReport();
    EXPECT_EQ(
        host.scripts().end()[-2],
        R"(window.onProgress && window.onProgress({"stage":"Install cancelled","detail":"","percent":0,)"
        R"("done":true,"cancelled":true}))");
    EXPECT_EQ(app->config().InstallDir, "");
    EXPECT_FALSE(platform::pathExists(configPath()));
    EXPECT_EQ(tempLeft(), std::vector<std::string>{});
    EXPECT_FALSE(platform::pathExists(install + "/mrf.exe"));

    // An update cancelled in its download ends the same way.
    setConfig([&](Config &c) { c.InstallDir = install; });
    ASSERT_TRUE(app->ApplyPatchFrom("github", ""));
    ASSERT_TRUE(svc.waitHeld(2));
    app->cancelJob();
    EXPECT_TRUE(host.runUntilIdle(2));
    app->waitTasks();
    host.runQueued();
    EXPECT_EQ(host.scripts().end()[-2],
              R"(window.onProgress && window.onProgress({"stage":"Update cancelled","detail":"","percent":0,)"
              R"("done":true,"cancelled":true}))");
    EXPECT_FALSE(platform::pathExists(install + "/mrf.exe"));

    // Closing the App (the window closed) during the download: the destructor returns once it ended.
    ASSERT_TRUE(app->ApplyPatchFrom("github", ""));
    ASSERT_TRUE(svc.waitHeld(3));
    app.reset();
    EXPECT_EQ(tempLeft(), std::vector<std::string>{});
    EXPECT_FALSE(platform::pathExists(install + "/mrf.exe"));
    EXPECT_FALSE(platform::pathExists(install + "/.staging"));
}

// A call that talks to the service (the update check, the release list) ends when the App closes.
TEST_F(InstallFixture, CallsToTheServiceEndWhenTheAppCloses) {
    setConfig([&](Config &c) { c.InstallDir = install; });
    svc.closeGate("/repos/");
    Result<UpdateInfo> update = fail("not answered");
    std::thread call([&] { update = app->CheckUpdate(); });
    ASSERT_TRUE(svc.waitHeld(1));
    app->close();
    call.join();
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error().message, "cancelled");

    auto list = app->ListReleases();
    ASSERT_FALSE(list) << "a closed App starts no new request";
    EXPECT_EQ(list.error().message, "cancelled");
}
