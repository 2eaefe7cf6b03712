/*
 * Checks how the launcher decides whether to offer a patch, gets hold of its package and brings an
 * earlier patch back. The update rule and the decoding of an install request are tested as plain
 * functions. The other tests drive the App of the fixture, with releases published on a fake
 * service and settings changed between calls, each call working from the settings as they are
 * then. Downloads are followed through their progress reports, and the restore job through the
 * events that reach the window host.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "base/paths.h"
#include "core/app.h"
#include "core/records.h"
#include "patch/apply.h"
#include "patch/manifest.h"
#include "platform/platform.h"
#include "release/releases.h"
#include "support/app_fixture.h"
#include "support/testutil.h"
#include "support/zip_builder.h"

// A leading "v" makes no difference, and a pre-release ranks below the stable release of the same
// number. The channel can outweigh the order: from 1.4.0-beta the older 1.3.0 is offered on
// "release" but not on "prerelease".
TEST(UpdateCheck, OffersTheNewestReleaseByTheChannelRules) {
    struct Case {
        const char *installed, *latest;
        bool latestPre;
        const char *channel;
        bool want;
    };
    for (auto [installed, latest, latestPre, channel, want] : std::initializer_list<Case>{
             {"", "1.0.0", false, "release", true},  // nothing installed
             {"", "0.1.0-alpha", true, "prerelease", true},
             {"1.3.0", "1.3.0", false, "release", false},  // up to date
             {"v1.3.0", "1.3.0", false, "release", false},
             {"1.2.0", "1.3.0", false, "release", true},       // newer
             {"1.3.0", "1.2.0", false, "release", false},      // older stable never offered
             {"1.4.0-beta", "1.3.0", false, "release", true},  // back to stable from a pre-release
             {"1.4.0-beta", "1.3.0", false, "prerelease", false},
             {"1.4.0-beta", "1.4.0-beta", true, "prerelease", false},
             {"1.4.0-beta", "1.3.0-rc1", true, "release", false},  // the newest is itself a pre-release
             {"1.3.0-beta", "1.3.0", false, "prerelease", true},   // a stable release beats its betas
         }) {
        SCOPED_TRACE(fmt::format("{} -> {} ({}, {})", installed, latest, latestPre, channel));
        EXPECT_EQ(updateAvailable(installed, latest, latestPre, channel), want);
    }
}

TEST(InstallRequest, DecodesThePagesObject) {
    auto r = installRequestFromJson(json::parse(
        R"({"iso_path":"/d.iso","game_folder":"","install_dir":" /g ","patch_from":"github","Patch_File":null,"x":1})"));
    // Neither the unknown "x" nor the null under another spelling makes the decoding fail, and
    // PatchFile stays empty. The spaces in " /g " are kept, so the decoder does no trimming. A
    // member of the wrong type, or a list as the root, is refused below.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->IsoPath, "/d.iso");
    EXPECT_EQ(r->InstallDir, " /g ");
    EXPECT_EQ(r->PatchFrom, "github");
    EXPECT_EQ(r->PatchFile, "");
    EXPECT_EQ(
        toJson(*r).dump(),
        R"({"iso_path":"/d.iso","game_folder":"","install_dir":" /g ","patch_from":"github","patch_file":""})");
    EXPECT_FALSE(installRequestFromJson(json::parse(R"({"install_dir":5})")));
    EXPECT_FALSE(installRequestFromJson(json::parse(R"(["/g"])")));
}

namespace {

// The fixture with releases of the repository, each with one asset.
struct WorkflowFixture : AppFixture {
    // The pre-release mark is passed on its own, as it does not follow from a "-beta" in the tag.
    // The body is the text that CheckUpdate returns as its notes.
    int64_t release(const std::string &tag, bool pre, Fake::Asset asset) {
        Fake::Release r;
        r.tag = tag;
        r.name = "MRF PC Port " + tag;
        r.body = "notes of " + tag;
        r.prerelease = pre;
        r.assets.push_back(std::move(asset));
        return svc.addRelease(kRepo, r);
    }
};

}  // namespace

TEST_F(WorkflowFixture, CheckUpdateComparesTheInstalledPatchWithTheNewestRelease) {
    // The 5'000'000 bytes are what the answer below shows as "5 MB".
    release("v1.3.0", false, svc.asset("mrf-port-patch-1.3.0.zip", 5'000'000));
    release("v1.4.0-beta", true, svc.asset("mrf-port-patch-1.4.0-beta.zip", 100));

    // Nothing installed yet: there is nothing to update, and the answer says what to do first.
    auto u = app->CheckUpdate();
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().message,
              "the game is not installed yet - install it on the Install page first; updates "
              "of the port are offered once it is installed");

    // Game files without the port: any newest release is offered.
    std::string install = dir / "install";
    setConfig([&](Config &c) { c.InstallDir = install; });
    u = app->CheckUpdate();
    ASSERT_TRUE(u) << u.error().message;
    // The beta is newer but stays out on the "release" channel. The page's address is set by the
    // fake service, so it is read from the release list instead of being written here.
    EXPECT_EQ(toJson(*u).dump(), fmt::format(R"({{"installed":"","latest":"v1.3.0","available":true,)"
                                             R"("notes":"notes of v1.3.0","page_url":"{}","size_mb":"5 MB",)"
                                             R"("prerelease":false,"channel":"release"}})",
                                             ListReleases(kRepo, "release")->front().PageURL));

    writeText(install + "/installed.json", EncodeManifest(manifestFor("1.3.0", {})));
    u = app->CheckUpdate();
    ASSERT_TRUE(u);
    // The manifest's "1.3.0" and the tag "v1.3.0" count as the same version, so nothing is
    // offered.
    EXPECT_EQ(u->Installed, "1.3.0");
    EXPECT_FALSE(u->Available);

    setConfig([](Config &c) { c.Channel = "prerelease"; });
    u = app->CheckUpdate();
    ASSERT_TRUE(u);
    EXPECT_EQ(u->Latest, "v1.4.0-beta");
    EXPECT_TRUE(u->Prerelease);
    EXPECT_TRUE(u->Available);
    EXPECT_EQ(u->Channel, "prerelease");

    // Answers 404 for this repository, which has to reach the user as a sentence naming it.
    svc.addRule({"GET", "/repos/owner/missing/releases", 404, "{}", "", -1});
    setConfig([](Config &c) { c.Repo = "owner/missing"; });
    u = app->CheckUpdate();
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().message, "github.example/owner/missing was not found");
}

TEST_F(WorkflowFixture, ObtainPatchFromAFile) {
    std::vector<Progress> reports;
    ProgressFn report = [&](const Progress &p) { reports.push_back(p); };

    auto none = app->obtainPatch("file", "", report);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "no patch file selected");

    std::string bad = dir / "bad.zip";
    writeText(bad, "not a zip");
    auto broken = app->obtainPatch("file", bad, report);
    ASSERT_FALSE(broken);
    // The package is opened before it is handed on, and the reader's own message is passed through
    // unchanged.
    EXPECT_EQ(broken.error().message, ReadPatchManifest(bad).error().message);

    std::string good = dir / "mrf-port-patch-1.3.0.zip";
    writePackage(good, "1.3.0", {{"mrf.exe", "port"}});
    auto got = app->obtainPatch("file", good, report);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->path, good);
    got->cleanup();
    EXPECT_TRUE(platform::pathExists(good)) << "a user's own package is never deleted";

    // The good package goes along each time, so only the source name can be at fault. "GitHub"
    // shows that case matters.
    for (const char *source : {"skip", "GitHub", ""}) {
        auto r = app->obtainPatch(source, good, report);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, fmt::format("unknown patch source \"{}\"", source));
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(WorkflowFixture, ObtainPatchDownloadsTheNewestReleaseAndCleansUp) {
    std::string package = dir / "pkg.zip";
    writePackage(package, "1.3.0", {{"mrf.exe", "port"}});
    std::string bytes = readText(package);
    release("v1.3.0", false, svc.fileAsset("mrf-port-patch-1.3.0.zip", bytes));

    std::vector<Progress> reports;
    auto got = app->obtainPatch("github", "", [&](const Progress &p) { reports.push_back(p); });
    ASSERT_TRUE(got) << got.error().message;
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0].Stage, "Checking github.example/owner/game for the latest patch");
    EXPECT_EQ(reports[0].Percent, 0);
    EXPECT_EQ(baseName(got->path), "mrf-port-patch-1.3.0.zip");
    EXPECT_TRUE(isWithin(dir / "tmp", got->path));
    EXPECT_EQ(readText(got->path), bytes);
    // The caller has to run this when done with the package; the file is read above, while it
    // still exists.
    got->cleanup();
    EXPECT_EQ(tempLeft(), std::vector<std::string>{}) << "the download and its folder are removed";

    // A download that fails leaves nothing behind either.
    release("v1.4.0", false, svc.fileAsset("mrf-port-patch-1.4.0.zip", bytes, Fake::Serve::cutShort));
    // v1.4.0 is now the newest, so the download picks its cut-off asset. A failure hands the
    // caller no clean-up to run, so obtainPatch has to remove the partial file itself.
    auto cut = app->obtainPatch("github", "", [](const Progress &) {});
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().message.starts_with("download interrupted: ")) << cut.error().message;
    EXPECT_EQ(tempLeft(), std::vector<std::string>{});
}

// The Restore job: refused before it starts without an install folder; then the previous patch comes back
// under the folder's lock, and the way forward is offered; a refused restore ends as "Restore failed".
TEST_F(WorkflowFixture, RestoreThePreviousPatchAsAJob) {
    auto none = app->RestorePrevious("1.2.0");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "install the game first");
    EXPECT_FALSE(app->previousPatch());

    std::string install = dir / "install";
    // Applying 1.3.0 over 1.2.0 is what makes the backup that previousPatch() finds, so the order
    // of the versions matters.
    for (const std::string version : {"1.2.0", "1.3.0"}) {
        std::string zip = dir / (version + ".zip");
        writePackage(zip, version, {{"mrf.exe", "exe of " + version}});
        ASSERT_TRUE(ApplyPatch(zip, install, {}));
    }
    setConfig([&](Config &c) { c.InstallDir = install; });
    auto previous = app->previousPatch();
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous->version, "1.2.0");

    // Lets the job end and its queued events arrive before reading them. The job's last progress
    // is second from the end: of five events, index 3. With fewer than two the answer is null, and
    // the stage check fails instead of reading out of range.
    auto finished = [&] {
        EXPECT_TRUE(host.runUntilIdle());
        app->waitTasks();
        host.runQueued();
        auto events = host.events();
        return events.size() >= 2 ? events.end()[-2].payload : json();
    };
    // The job starts although there is no backup of 1.1.0; that comes out only while it runs, so
    // the error is in the event and not in this return value.
    ASSERT_TRUE(app->RestorePrevious("1.1.0"));
    json refused = finished();
    EXPECT_EQ(refused["stage"], "Restore failed");
    EXPECT_EQ(refused["error"], "there is no backup of patch 1.1.0 to restore");

    ASSERT_TRUE(app->RestorePrevious("1.2.0"));
    json done = finished();
    EXPECT_EQ(done["stage"], "Restore complete");
    EXPECT_FALSE(done.contains("error"));
    EXPECT_EQ(readText(install + "/mrf.exe"), "exe of 1.2.0");
    EXPECT_EQ(app->state().PatchVersion, "1.2.0");
    // A restore swaps the two: 1.2.0 is installed and 1.3.0 becomes the one to go back to.
    EXPECT_EQ(app->previousPatch()->version, "1.3.0");
    EXPECT_FALSE(platform::pathExists(install + "/.launcher.lock")) << "the folder's lock is let go";
}
