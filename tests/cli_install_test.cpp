// The --install mode end to end: the built launcher run on folders, images, local packages and the fake
// release service, checking its lines, its log, its exit code and what it leaves on disk.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "cli/mode_install.h"
#include "core/app.h"
#include "disc/identify.h"
#include "patch/apply.h"
#include "patch/version.h"
#include "platform/platform.h"
#include "support/child.h"
#include "support/fake_release_service.h"
#include "support/file_tree.h"
#include "support/testutil.h"
#include "support/xiso_builder.h"
#include "support/zip_builder.h"

namespace {

using Fake = FakeReleaseService;

// Splits at each line end and leaves the ends out: "a\nb\n" gives a and b, with from at 4, the
// text's size. A last line without its end is not returned, but fails the check below. The log
// needs "\r\n" as its end, the console "\n".
std::vector<std::string> linesOf(const std::string &text, const std::string &end = "\n") {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t at; (at = text.find(end, from)) != std::string::npos; from = at + end.size())
        out.push_back(text.substr(from, at - from));
    EXPECT_EQ(from, text.size()) << "every line ends with its line break";
    return out;
}

// A fresh folder tree and release service for each test. dir must stay the first member: the two
// paths below are built from it, and it is destroyed last. The install path has spaces in it, so
// every run also covers those.
struct CliInstall : ::testing::Test {
    TempDir dir;
    Fake svc;
    std::string gameFolder = dir / "extracted";
    std::string install = dir / "Games/MRF PC Port";

    CliInstall() {
        writeGameFolder(gameFolder);
        // Made up front, so that tempLeft can list it even after a run that downloaded nothing.
        std::filesystem::create_directories(dir / "tmp");
    }
    // Runs the launcher to its end. Home, configuration and temporary folders all point into dir,
    // so a run stays clear of the real user's settings and its leftovers can be counted.
    RunResult run(std::vector<std::string> args) {
        args.insert(args.begin(), "--install");
        auto env = svc.env();
        env["HOME"] = dir / "home";
        env["XDG_CONFIG_HOME"] = dir / "config";
        env["TMPDIR"] = dir / "tmp";
        return runLauncher(args, env);
    }
    std::vector<std::string> tempLeft() const { return entriesIn(dir / "tmp"); }
    void expectNoConfiguration() {
        EXPECT_FALSE(platform::pathExists(dir / "config")) << "the configuration is neither read nor written";
        EXPECT_FALSE(platform::pathExists(dir / "home/.config"));
    }
};

}  // namespace

TEST(InstallOutput, PrintsOneLinePerStageAndTensStep) {
    std::vector<std::string> lines;
    InstallOutput out([&](std::string_view l) { lines.emplace_back(l); });
    // 3 opens the first step of ten and prints, 9 is in the same step and stays silent, 12 opens
    // the next, 19 is silent again.
    for (double p : {3.0, 9.0, 12.0, 19.0})
        out.progress({"Copying game files", "a", p, false, ""});
    // The last value is the error text; InstallOutput leaves it out of the line.
    out.progress({"Copying game files", "b", 100, true, "not printed"});
    out.progress({"Installing patch", "", 100, false, ""});
    // The same stage and step as the report before, so no second line.
    out.progress({"Installing patch", "", 100, false, ""});
    // Going back to an earlier stage counts as a change of stage and prints again; 99.6 is shown
    // rounded, as 100.
    out.progress({"Copying game files", "c", 99.6, false, ""});
    EXPECT_EQ(lines, (std::vector<std::string>{"[  3%] Copying game files  a", "[ 12%] Copying game files  a",
                                               "[100%] Copying game files  b", "[100%] Installing patch  ",
                                               "[100%] Copying game files  c"}));
}

TEST_F(CliInstall, ARelativeInstallFolderTouchesNothingButTheLog) {
    std::string log = dir / "install.log";
    auto r = run({gameFolder, "Games/MRF", "skip", log});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "FAILED: install dir must be a full path\n");
    EXPECT_EQ(r.err, "");
    // The log has the console's text, but ends its lines with a carriage return and a line feed.
    EXPECT_EQ(readText(log), "FAILED: install dir must be a full path\r\n");
    // Looks in the test's own working folder, where a relative path would have ended up.
    EXPECT_FALSE(platform::pathExists("Games/MRF"));
}

TEST_F(CliInstall, AFolderWithSkipNeverTouchesTheNetwork) {
    std::string log = dir / "logs/install.log";  // its folder does not exist: the mode runs without a log
    std::string log2 = dir / "install.log";
    // The extra argument after the log is ignored.
    auto r = run({gameFolder, install, "skip", log2, "extra"});
    EXPECT_EQ(r.code, 0) << r.out;
    auto lines = linesOf(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "OK: installed to " + install);
    EXPECT_EQ(linesOf(readText(log2), "\r\n"), lines) << "the log mirrors the console";
    EXPECT_TRUE(ValidateGameFolder(install + "/game"));
    // The installed.json record comes with a patch, and "skip" installs none.
    EXPECT_FALSE(platform::pathExists(install + "/installed.json"));
    EXPECT_TRUE(svc.requests().empty());
    expectNoConfiguration();

    // The second run goes over a finished install and must succeed as well, this time with the log
    // that cannot be opened.
    auto again = run({gameFolder, install, "skip", log});
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(linesOf(again.out).back(), "OK: installed to " + install);
    EXPECT_FALSE(platform::pathExists(log));
}

TEST_F(CliInstall, AnImageWithALocalPackageInstallsThePatch) {
    std::string image = dir / "marrowfall.iso";
    gameImage().write(image);
    std::string package = dir / "mrf-port-patch-1.3.0.zip";
    writePackage(package, "1.3.0", {{"mrf.exe", "port"}});

    std::string log = dir / "install.log";
    auto r = run({image, install, package, log});
    EXPECT_EQ(r.code, 0) << r.out;
    auto lines = linesOf(r.out);
    // Guards the [-2] below, which needs at least two lines.
    ASSERT_GE(lines.size(), 3u);
    // The percent is padded to three places, so "[100%] " is exactly seven characters.
    EXPECT_EQ(lines.front().substr(0, 7), "[100%] ") << "extraction reports its end";
    EXPECT_EQ(lines.end()[-2], "patch 1.3.0 installed");
    EXPECT_EQ(lines.back(), "OK: installed to " + install);
    EXPECT_EQ(linesOf(readText(log), "\r\n"), lines) << "the log mirrors the console";
    EXPECT_EQ(readText(install + "/mrf.exe"), "port");
    // A package the user names stays where it is; only downloads are removed.
    EXPECT_TRUE(platform::pathExists(package));

    // A rerun copies nothing (the game files keep their times) and installs the patch again.
    std::string xex = install + "/game/default.xex";
    // Access and modification time are set to a fixed moment long past. Writing the file again
    // would move its modification time to now, so finding the old value after the rerun shows that
    // it was not copied.
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, xex.c_str(), old, 0), 0);
    auto again = run({image, install, package});
    EXPECT_EQ(again.code, 0) << again.out;
    EXPECT_EQ(linesOf(again.out).end()[-2], "patch 1.3.0 installed");
    struct stat st {};
    ASSERT_EQ(::stat(xex.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
}

TEST_F(CliInstall, FailuresPrintOneFailedLine) {
    std::string broken = dir / "broken";
    // A single byte is no valid default.xex, so the folder is refused although the file name is
    // right.
    writeText(broken + "/default.xex", "x");
    auto r = run({broken, install, "skip"});
    EXPECT_EQ(r.code, 1);
    // The expected reason comes from the same check the launcher is held to, so this pins that it
    // is passed on unchanged, not its wording.
    EXPECT_EQ(r.out, "FAILED: " + ValidateGameFolder(broken).error().message + "\n");
    EXPECT_FALSE(platform::pathExists(install)) << "nothing is copied";

    // The words are compared with case: "GitHub" is a file name. A package that cannot be installed
    // stops the install before the game files are copied; so does one the launcher is too old for.
    auto word = run({gameFolder, install, "GitHub"});
    EXPECT_EQ(word.code, 1);
    // ApplyPatch gets the same relative name here, so both fail on the same absent file with the
    // same text.
    EXPECT_EQ(word.out, "FAILED: " + ApplyPatch("GitHub", dir / "scratch", {}).error().message + "\n");
    std::string newer = dir / "newer.zip";
    PatchManifest needs = manifestFor("2.0.0", {{"mrf.exe", "port"}});
    // A version above the launcher's own, which is all that keeps this otherwise complete package
    // from being installed.
    needs.MinLauncher = "99.0.0";
    writePackage(newer, needs, {{"mrf.exe", "port"}});
    auto tooOld = run({gameFolder, install, newer});
    EXPECT_EQ(tooOld.code, 1);
    EXPECT_EQ(tooOld.out, "FAILED: patch 2.0.0 needs launcher 99.0.0 or newer (this is " +
                              std::string(kLauncherVersion) + ")\n");
    // Covers both package failures above: the game folder was fine each time, yet the install
    // folder was not even created.
    EXPECT_FALSE(platform::pathExists(install)) << "nothing is copied";
    EXPECT_TRUE(svc.requests().empty());
}

TEST_F(CliInstall, GithubWordsChooseTheChannelAndRemoveTheDownload) {
    std::string stable = dir / "stable.zip", beta = dir / "beta.zip";
    writePackage(stable, "1.3.0", {{"mrf.exe", "stable"}});
    writePackage(beta, "1.4.0-beta", {{"mrf.exe", "beta"}});
    Fake::Release r1;
    r1.tag = "v1.3.0";
    // Served through a redirect, which the download has to follow to reach the package.
    r1.assets.push_back(svc.fileAsset("mrf-port-patch-1.3.0.zip", readText(stable), Fake::Serve::redirect));
    svc.addRelease(std::string(kDefaultRepo), r1);
    Fake::Release r2;
    r2.tag = "v1.4.0-beta";
    // The newer release is the prerelease, so "github" has to pass over it and take 1.3.0, while
    // "github-pre" takes 1.4.0-beta.
    r2.prerelease = true;
    r2.assets.push_back(svc.fileAsset("mrf-port-patch-1.4.0-beta.zip", readText(beta)));
    svc.addRelease(std::string(kDefaultRepo), r2);

    auto r = run({gameFolder, install, "github"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(linesOf(r.out).end()[-2], "patch 1.3.0 installed");
    EXPECT_EQ(readText(install + "/mrf.exe"), "stable");
    EXPECT_EQ(tempLeft(), std::vector<std::string>{});

    // Runs over the stable install, so the prerelease's mrf.exe must replace the one already
    // there.
    auto pre = run({gameFolder, install, "github-pre"});
    EXPECT_EQ(pre.code, 0) << pre.out;
    EXPECT_EQ(linesOf(pre.out).end()[-2], "patch 1.4.0-beta installed");
    EXPECT_EQ(readText(install + "/mrf.exe"), "beta");
    EXPECT_EQ(tempLeft(), std::vector<std::string>{});
    expectNoConfiguration();
}

TEST_F(CliInstall, AFailedDownloadOrInstallStillRemovesTheDownload) {
    std::string package = dir / "p.zip";
    writePackage(package, "1.3.0", {{"mrf.exe", "port"}, {"bin/a.dll", "library"}});
    std::string damaged = dir / "damaged.zip";
    // The damage goes into a copy, because the intact package is needed again for the second half.
    writeText(damaged, readText(package));
    flipEntryByte(damaged, "files/bin/a.dll");
    Fake::Release r;
    r.tag = "v1.3.0";
    r.assets.push_back(svc.fileAsset("mrf-port-patch-1.3.0.zip", readText(damaged)));
    svc.addRelease(std::string(kDefaultRepo), r);
    auto bad = run({gameFolder, install, "github"});
    EXPECT_EQ(bad.code, 1);
    // Only the last line is compared, as progress lines come before it. Applying the same damaged
    // file directly gives the expected reason.
    EXPECT_EQ(linesOf(bad.out).back(), "FAILED: " + ApplyPatch(damaged, dir / "scratch", {}).error().message);
    EXPECT_EQ(tempLeft(), std::vector<std::string>{});

    Fake::Release cut;
    // A higher version than the damaged release, so that "github" now chooses this one.
    cut.tag = "v1.4.0";
    // The package itself is intact; only its transfer breaks off, so the failure must come from
    // the download.
    cut.assets.push_back(svc.fileAsset("mrf-port-patch-1.4.0.zip", readText(package), Fake::Serve::cutShort));
    svc.addRelease(std::string(kDefaultRepo), cut);
    auto interrupted = run({gameFolder, install, "github"});
    EXPECT_EQ(interrupted.code, 1);
    // Only the start is pinned; what follows the colon depends on how the connection ended.
    EXPECT_TRUE(linesOf(interrupted.out).back().starts_with("FAILED: download interrupted: "))
        << interrupted.out;
    EXPECT_EQ(tempLeft(), std::vector<std::string>{});
}

// One writer per install folder, across processes: while one --install holds the folder (its download
// held at the service's gate), a second --install and a window's mods save are refused at once and
// change nothing; once it ends, or when a holder is killed, the folder is free again.
TEST_F(CliInstall, ASecondWriterIsRefusedWhileAnotherProcessHoldsTheFolder) {
    std::string package = dir / "p.zip";
    // Stored without compression, the 65536 equal bytes keep their full size in the package;
    // compressed they would shrink to almost nothing.
    std::vector<PackageFile> files = {{"mrf.exe", "port"}, {"data.bin", std::string(1 << 16, 'd')}};
    writePackage(package, manifestFor("1.3.0", files), files, ZipMethod::Store);
    Fake::Release r;
    r.tag = "v1.3.0";
    r.assets.push_back(svc.fileAsset("mrf-port-patch-1.3.0.zip", readText(package), Fake::Serve::held));
    svc.addRelease(std::string(kDefaultRepo), r);
    auto env = svc.env();
    env["HOME"] = dir / "home";
    env["XDG_CONFIG_HOME"] = dir / "config";
    env["TMPDIR"] = dir / "tmp";

    {
        // Started as a Child, because run() would wait for an end that the closed gate holds back.
        Child first(launcherExe(), {"--install", gameFolder, install, "github"}, env);
        // The order matters: once the download is held, the first launcher already has the folder.
        // Without this wait the second one could get there first.
        ASSERT_TRUE(svc.waitHeld(1));
        // Taken while the first launcher holds the folder, so whatever it has put there by now
        // belongs to the expected state.
        std::vector<std::string> before = listTree(install);

        auto second = run({gameFolder, install, "skip"});
        EXPECT_EQ(second.code, 1);
        EXPECT_EQ(second.out, "FAILED: another launcher is working on this install folder\n");

        // The test process itself plays the launcher with the window: a different process from the
        // Child, so the lock has to work between processes.
        App app;
        app.useConfig([&](Config &c) { c.InstallDir = install; });
        auto saved =
            app.writeInstallFolder("install the game first", [](const std::string &, const CancelFlag &) {
                // The callback is the work done under the lock. Reaching it means the lock was
                // granted, so it fails the test by itself, whatever writeInstallFolder returns.
                ADD_FAILURE() << "ran without the lock";
                return ok();
            });
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().message, "another launcher is working on this install folder");
        EXPECT_EQ(listTree(install), before) << "nothing changed";

        // A holder killed by a signal leaves the lock behind with the kernel, which drops it.
        first.signal(SIGKILL);
        // Waits for the process to be gone, since the lock is dropped only when it ends; a run
        // started sooner could still be refused.
        ASSERT_TRUE(first.wait(10000));
    }
    svc.openGate();
    // "skip" needs no download, so success here depends on the folder alone.
    auto after = run({gameFolder, install, "skip"});
    EXPECT_EQ(after.code, 0) << after.out;
    EXPECT_FALSE(platform::pathExists(install + "/.launcher.lock"))
        << "the file a killed holder left goes too";
}
