// The record of the game files made at install, Verify against it (each kind of damage found, the record
// made from the disc image for installs that have none, the launcher's own search path file) and Repair
// (from an image, a folder and a package; refusals; killed at every report and run again).
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "core/install_workflow.h"
#include "core/repair.h"
#include "core/verify.h"
#include "disc/game_files.h"
#include "patch/apply.h"
#include "platform/platform.h"
#include "support/testutil.h"
#include "support/xex_builder.h"
#include "support/xiso_builder.h"
#include "support/zip_builder.h"

namespace {

using Strings = std::vector<std::string>;

// The install and the verification both take cancel. Members are built in the order written, so
// dir has to stay before the paths joined onto it.
struct VerifyFixture : ::testing::Test {
    TempDir dir;
    std::string source = dir / "extracted";
    std::string install = dir / "install";
    CancelFlag cancel{0};

    VerifyFixture() { writeGameFolder(source); }

    // Give either a game folder or an image. gtest's ASSERT_TRUE returns only from this helper, so
    // after a failed install the calling test still goes on with its next line.
    void installFrom(const std::string &folder, const std::string &image = "") {
        InstallSteps steps;
        steps.gameFolder = folder;
        steps.isoPath = image;
        steps.installDir = install;
        ASSERT_TRUE(runInstall(steps, cancel, {}).has_value());
    }
    // With from empty the check rests on the record in the install folder; an image given here is
    // what a lacking record is made from. Damage found is still a success with filled lists; the
    // Result fails only when the check could not be made.
    Result<VerifyResult> verify(const std::string &from = "") {
        return VerifyInstall({install, from, 2}, cancel, {});
    }
};

}  // namespace

TEST_F(VerifyFixture, TheInstallRecordsEveryGameFileWithItsDigest) {
    installFrom(source);
    auto rec = ReadGameFiles(install);
    // Two layers: the Result fails when the record cannot be read, and the value inside it is
    // empty when there is none. Both are checked before the record is used below.
    ASSERT_TRUE(rec.has_value() && rec->has_value()) << (rec ? "no record" : rec.error().message);
    EXPECT_EQ((*rec)->Source, source);
    Strings paths;
    for (const GameFile &f : (*rec)->Files)
        paths.push_back(f.Path);
    // Sorted by the whole path and relative to the game folder, without the "game/" that Verify's
    // lists carry. The checks that pick a file by its index depend on this order.
    EXPECT_EQ(paths, (Strings{"bin/engine_360.dll", "bin/tier0_360.dll", "default.xex",
                              "marrowfall/bin/client_360.dll", "marrowfall/bin/server_360.dll",
                              "marrowfall/gameinfo.xtx", "marrowfall/zip0.360.zip"}));
    const GameFile &engine = (*rec)->Files[0];
    EXPECT_EQ(engine.Size, 6u);
    EXPECT_EQ(engine.SHA256, "ed9f6f25068608efd412958da4dfc19328ca3511251fa6d5f9c42baf230e32f8");
    // Indented, one member per line.
    EXPECT_NE(readText(install + "/gamefiles.json").find("\n      \"path\": \"bin/engine_360.dll\",\n"),
              std::string::npos);
}

TEST_F(VerifyFixture, TheInstallFromAnImageRecordsWhatItExtracted) {
    gameImage().write(dir / "game.iso");
    installFrom("", dir / "game.iso");
    // No game folder was given, so the record can only come from the extraction. It has to list
    // the same seven paths as a folder install, which puts gameinfo.xtx at index 5 and the zip at
    // 6.
    auto rec = ReadGameFiles(install);
    ASSERT_TRUE(rec && *rec);
    EXPECT_EQ((*rec)->Source, dir / "game.iso");
    ASSERT_EQ((*rec)->Files.size(), 7u);
    EXPECT_EQ((*rec)->Files[5].Path, "marrowfall/gameinfo.xtx");
    EXPECT_EQ((*rec)->Files[6].SHA256, "e44830af8d1e7a1bdd0dd4b4f63bb7eaa208a74cc382cd5b463d57f8b154b148");
    auto r = verify();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->intact());
    EXPECT_EQ(r->Files, 7u);
}

// Each case does one kind of damage to a newly patched install and names what Verify should list.
// Paths here are relative to the install folder, so game files begin with "game/" and the patch's
// mrf.exe does not.
TEST_F(VerifyFixture, FindsEachKindOfDamage) {
    struct Case {
        const char *name;
        std::function<void(const std::string &install)> damage;
        Strings missing, changed, extra;
    };
    // The changed byte turns "tier0" into "tiXr0": the length stays five, so only the digest can
    // tell. The truncated zip already differs in size, four bytes cut to one.
    const Case cases[] = {
        {"nothing", [](const std::string &) {}, {}, {}, {}},
        {"a changed byte",
         [](const std::string &d) { patchBytes(d + "/game/bin/tier0_360.dll", 2, "X"); },
         {},
         {"game/bin/tier0_360.dll"},
         {}},
        {"a truncated file",
         [](const std::string &d) { std::filesystem::resize_file(d + "/game/marrowfall/zip0.360.zip", 1); },
         {},
         {"game/marrowfall/zip0.360.zip"},
         {}},
        {"a missing file",
         [](const std::string &d) { std::filesystem::remove(d + "/game/default.xex"); },
         {"game/default.xex"},
         {},
         {}},
        {"an extra file and a leftover part",
         [](const std::string &d) {
             writeText(d + "/game/bin/extra.dll", "x");
             writeText(d + "/game/default.xex.part", "x");
             writeText(d + "/game/mods/some mod/mod.json", "{}");  // the mods' folder is not the game's
         },
         {},
         {},
         {"game/bin/extra.dll", "game/default.xex.part"}},
        {"a patch file changed",
         [](const std::string &d) { writeText(d + "/mrf.exe", "MZ-other"); },
         {},
         {"mrf.exe"},
         {}},
        {"a game file the patch replaced, back to the disc's",
         [](const std::string &d) { writeText(d + "/game/bin/engine_360.dll", "engine"); },
         {},
         {"game/bin/engine_360.dll"},
         {}},
        {"a patch file missing",
         [](const std::string &d) { std::filesystem::remove(d + "/bin/port.dll"); },
         {"bin/port.dll"},
         {},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from nothing, or leftovers of the case before, such as game/bin/extra.dll, could
        // show up in the next lists.
        std::filesystem::remove_all(install);
        installFrom(source);
        writePackage(
            dir / "patch.zip", "1.0.0",
            {{"mrf.exe", "MZ-port"}, {"bin/port.dll", "port"}, {"game/bin/engine_360.dll", "engine-ported"}});
        // The patch lays its own engine_360.dll over the game's, so from here on the right content
        // is "engine-ported". That is why writing the disc's "engine" back is expected as a
        // change.
        ASSERT_TRUE(ApplyPatch(dir / "patch.zip", install, {}).has_value());
        c.damage(install);
        auto r = verify();
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->Missing, c.missing);
        EXPECT_EQ(r->Changed, c.changed);
        EXPECT_EQ(r->Extra, c.extra);
        // engine_360.dll belongs to both the game and the patch and counts once: 7 + 3 - 1 = 9.
        // The number stays 9 when a file is missing, so it counts the files looked for, not those
        // found.
        EXPECT_EQ(r->Files, 9u);  // seven game files, two more of the patch
        EXPECT_EQ(r->intact(), c.missing.empty() && c.changed.empty());
        // The result is kept for the report and the page.
        auto kept = LastVerifyResult(install);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->Changed, c.changed);
        EXPECT_EQ(kept->Extra, c.extra);
    }
}

// A rewritten gameinfo.xtx is no damage while its .orig backup holds the recorded text, and the
// backup is not listed as extra. Once the backup is altered too, it is reported under its own
// .orig name and the live file is not listed.
TEST_F(VerifyFixture, TheLaunchersOwnSearchPathFileIsCheckedThroughItsBackup) {
    installFrom(source);
    // What Launch does when it applies mods: the first backup keeps the disc's text, the live file changes.
    std::filesystem::copy_file(install + "/game/marrowfall/gameinfo.xtx",
                               install + "/game/marrowfall/gameinfo.xtx.orig");
    writeText(install + "/game/marrowfall/gameinfo.xtx", "rewritten for the mods");
    auto r = verify();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->intact());
    EXPECT_EQ(r->Extra, Strings{});
    writeText(install + "/game/marrowfall/gameinfo.xtx.orig", "damaged backup");
    r = verify();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Changed, Strings{"game/marrowfall/gameinfo.xtx.orig"});
}

TEST_F(VerifyFixture, AnInstallWithoutARecordGetsOneFromItsSource) {
    gameImage().write(dir / "game.iso");
    installFrom("", dir / "game.iso");
    std::filesystem::remove(install + "/gamefiles.json");
    // Damaged before the new record is made: a record taken from the installed files would accept
    // "Tier0" as right and the change would go unnoticed.
    patchBytes(install + "/game/bin/tier0_360.dll", 0, "T");

    auto r = verify();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "this install has no record of its game files yet: choose the disc image or game folder it was "
              "installed from, to make one");

    // Another game's image is refused, and makes no record.
    gameImage(0, 0x12345678).write(dir / "other.iso");
    r = verify(dir / "other.iso");
    // The number given to gameImage comes back in the message as hex digits. A record made from
    // this image would measure the install against another game's files.
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("12345678"), std::string::npos) << r.error().message;
    EXPECT_FALSE(platform::pathExists(install + "/gamefiles.json"));

    r = verify(dir / "game.iso");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->RecordMade);
    EXPECT_EQ(r->Changed, Strings{"game/bin/tier0_360.dll"});  // the record is the disc's, not the damage
    auto rec = ReadGameFiles(install);
    ASSERT_TRUE(rec && *rec);
    EXPECT_EQ((*rec)->Source, dir / "game.iso");
    // The next verification uses the record.
    r = verify();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->RecordMade);
    EXPECT_EQ(r->Changed, Strings{"game/bin/tier0_360.dll"});
}

TEST_F(VerifyFixture, RefusesWhatItCannotVerify) {
    auto r = verify();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "the game files are not installed yet - open Install first");

    installFrom(source);
    writeText(install + "/gamefiles.json",
              R"({"source": "", "files": [{"path": "../x", "size": 1, "sha256": "00"}]})");
    // Joined to the game folder, "../x" would lead out of it. The digest "00" is too short as
    // well, yet the message names the path, so the path is checked first.
    r = verify();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "game files record: unsafe path \"../x\"");

    installFrom(source);  // a rerun of the install writes the record again
    cancel = 1;
    r = verify();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "cancelled");
}

TEST(GameFilesRecord, DecodingRefusesDamage) {
    const std::string good = std::string(64, 'a');
    struct Case {
        std::string text, error;
    };
    // The good digest has 64 hex digits, so that the path and size cases have one fault each. A
    // size of -1 counts as no size, and a "." step or a drive letter is enough to make a path
    // unsafe, without any "..".
    const Case cases[] = {
        {"[]", "game files record: no list of files"},
        {R"({"files": [{"path": "a", "size": -1, "sha256": ")" + good + R"("}]})",
         "game files record: an entry without its path, size or digest"},
        {R"({"files": [{"path": "a/./b", "size": 1, "sha256": ")" + good + R"("}]})",
         "game files record: unsafe path \"a/./b\""},
        {R"({"files": [{"path": "C:/a", "size": 1, "sha256": ")" + good + R"("}]})",
         "game files record: unsafe path \"C:/a\""},
        {R"({"files": [{"path": "a", "size": 1, "sha256": "ABC"}]})", "game files record: bad digest for a"},
    };
    for (const Case &c : cases) {
        auto r = DecodeGameFiles(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message, c.error);
    }
    auto r = DecodeGameFiles(
        R"({"source": "/d/game.iso", "files": [{"path": "a b/c", "size": 3, "sha256": ")" + good + R"("}]})");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->Source, "/d/game.iso");
    EXPECT_EQ(r->Files.at(0).Path, "a b/c");
}

namespace {

// An install from an image with a patch, verified after damage to two game files and a patch file.
struct RepairFixture : VerifyFixture {
    std::string image = dir / "game.iso";
    std::string package = dir / "patch.zip";

    // Leaves an install whose record names the image as its source and whose patch is 1.0.0;
    // repairs given no source or package fall back on these. gtest's ASSERT macros cannot stand in
    // a constructor, hence EXPECT_TRUE.
    RepairFixture() {
        gameImage().write(image);
        installFrom("", image);
        writePackage(package, "1.0.0", {{"mrf.exe", "MZ-port"}, {"bin/port.dll", "port"}});
        EXPECT_TRUE(ApplyPatch(package, install, {}).has_value());
    }
    // Two game files and one patch file, so a full repair needs both the image and the package.
    // The verify() is part of the set-up: Repair works from the kept result of the last
    // verification and refuses without one.
    void damage() {
        patchBytes(install + "/game/bin/tier0_360.dll", 0, "T");
        std::filesystem::remove(install + "/game/marrowfall/zip0.360.zip");
        writeText(install + "/bin/port.dll", "damaged");
        auto r = verify();
        ASSERT_TRUE(r) << r.error().message;
        ASSERT_EQ(r->Missing.size() + r->Changed.size(), 3u);
    }
    // An empty source means the one named in the install's record; with an empty patchFile the
    // package of a damaged patch file is asked of fetch.
    Result<RepairResult> repair(const std::string &source = "", const std::string &patchFile = "",
                                const FetchPatchPackage &fetch = {}) {
        return RepairInstall({install, source, patchFile}, fetch, cancel, {});
    }
    // The three damaged files, each either damaged as damage() left it or right.
    void expectEachFileOneOrTheOther() {
        // "Tier0" is what damage() makes of "tier0". The zip may be absent, as damage() leaves it,
        // but if it is there it has to be complete. Any other content would mean a file was caught
        // half written.
        const std::string tier0 = readText(install + "/game/bin/tier0_360.dll");
        EXPECT_TRUE(tier0 == "tier0" || tier0 == "Tier0") << tier0;
        if (platform::pathExists(install + "/game/marrowfall/zip0.360.zip")) {
            EXPECT_EQ(readText(install + "/game/marrowfall/zip0.360.zip"), "zip0");
        }
        const std::string port = readText(install + "/bin/port.dll");
        EXPECT_TRUE(port == "port" || port == "damaged") << port;
    }
};

}  // namespace

TEST_F(RepairFixture, PutsBackOnlyTheDamagedFilesFromTheImageAndThePackage) {
    damage();
    const auto xexTime = std::filesystem::last_write_time(install + "/game/default.xex");
    auto r = repair("", package);
    ASSERT_TRUE(r) << r.error().message;
    // Game files come first and the patch's after them, so "bin/port.dll" is last although it
    // would sort before "game/".
    EXPECT_EQ(r->Repaired,
              (Strings{"game/bin/tier0_360.dll", "game/marrowfall/zip0.360.zip", "bin/port.dll"}));
    EXPECT_EQ(std::filesystem::last_write_time(install + "/game/default.xex"), xexTime)
        << "intact files untouched";
    // Read before the next verify(), which would replace it: this has to be the result as Repair
    // itself updated it.
    auto kept = LastVerifyResult(install);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->intact()) << "the kept result no longer lists what was repaired";
    auto v = verify();
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->intact());
    EXPECT_EQ(v->Extra, Strings{}) << "no part file left behind";
    // Nothing left to do: a second repair writes nothing.
    r = repair("", package);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Repaired, Strings{});
}

TEST_F(RepairFixture, FetchesThePackageOfTheInstalledVersion) {
    damage();
    std::string asked;
    // fetch is asked for the installed version, 1.0.0, and not for the newest, whose files need
    // not match what was installed. The text of a failed fetch is kept inside Repair's own
    // message.
    auto r = repair("", "", [&](const std::string &version, const ProgressFn &) -> Result<ObtainedPatch> {
        asked = version;
        return fail("no release of version 1.0.0 in Tarnwick/MRF-PC-Port");
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(asked, "1.0.0");
    EXPECT_EQ(
        r.error().message,
        "cannot get the package of patch 1.0.0: no release of version 1.0.0 in Tarnwick/MRF-PC-Port - choose "
        "the package file instead");
    bool cleaned = false;
    // The package goes with a clean-up to run after use. This path is the fixture's own package,
    // so the clean-up only sets a flag and deletes nothing.
    r = repair("", "", [&](const std::string &, const ProgressFn &) -> Result<ObtainedPatch> {
        return ObtainedPatch{package, [&] { cleaned = true; }};
    });
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(cleaned) << "a downloaded package is removed after use";
    EXPECT_TRUE(verify()->intact());
}

TEST_F(RepairFixture, RefusesSourcesThatDoNotHoldTheRecordedFiles) {
    damage();
    struct Case {
        const char *name;
        std::function<std::string()> source;
        std::string patchFile, error;
    };
    const std::string other = dir / "other.iso", newer = dir / "newer.iso", otherPatch = dir / "other.zip";
    // The sources are functions so that an image is written only when its case runs. An empty
    // error means that the message is searched for the title id instead.
    const Case cases[] = {
        {"no image", [&] { return dir / "gone.iso"; }, "",
         "the disc image or game folder this install came from is no longer at " + dir / "gone.iso" +
             ": choose it again"},
        {"another game's image",
         [&] {
             gameImage(0, 0x12345678).write(other);
             return other;
         },
         "", ""},
        {"the game's image with another file",
         [&] {
             // gameImage() with one file of other content, same size.
             XisoBuilder b;
             // The title id stays the game's, so this image gets past the check that stops the one
             // before. "tier9" is as long as "tier0", which leaves the digest to tell them apart.
             b.file("default.xex", buildXex({.titleId = 0x454108D4}))
                 .file("bin/engine_360.dll", "engine")
                 .file("bin/tier0_360.dll", "tier9")
                 .file("marrowfall/bin/client_360.dll", "client")
                 .file("marrowfall/bin/server_360.dll", "server")
                 .file("marrowfall/zip0.360.zip", "zip0")
                 .file("marrowfall/gameinfo.xtx", gameInfoText())
                 .padTo(67108864);
             b.write(newer);
             return newer;
         },
         "",
         "bin/tier0_360.dll in " + newer +
             " is not the file this install recorded - choose the disc image or game folder the game was "
             "installed "
             "from"},
        {"a package of another version",
         [&] {
             writePackage(otherPatch, "1.1.0", {{"mrf.exe", "MZ-port"}, {"bin/port.dll", "port 1.1"}});
             return image;
         },
         otherPatch,
         "bin/port.dll in " + otherPatch +
             " is not the file of patch 1.0.0 - choose the package of that version"},
    };
    // One damage() serves these cases, since a refused source leaves the damage in place. The
    // package case has to stay last: its image is good, so game files may already be right again
    // when the package is refused, and a later case would not find "Tier0".
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = c.source();
        // Cases without a package of their own get the right one, so that only the source is at
        // fault.
        auto r = repair(source, c.patchFile.empty() ? package : c.patchFile);
        ASSERT_FALSE(r);
        if (!c.error.empty()) {
            EXPECT_EQ(r.error().message, c.error);
        } else {
            EXPECT_NE(r.error().message.find("12345678"), std::string::npos) << r.error().message;
        }
        // Refused files are never put in place, nor left as part files.
        if (std::string(c.name) != "a package of another version") {
            EXPECT_EQ(readText(install + "/game/bin/tier0_360.dll"), "Tier0");
            EXPECT_FALSE(platform::pathExists(install + "/game/bin/tier0_360.dll.part"));
        }
        EXPECT_EQ(readText(install + "/bin/port.dll"), "damaged");
        EXPECT_FALSE(platform::pathExists(install + "/bin/port.dll.part"));
    }
}

TEST_F(RepairFixture, RepairsFromAGameFolderAndNeedsAVerificationFirst) {
    // The patch and the kept result go with the folder. The new install comes from the game folder
    // and has not been verified, so the first repair is refused; the later one finds its source
    // through the record.
    std::filesystem::remove_all(install);
    installFrom(source);
    auto r = repair();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "verify the files first: Repair puts back what Verify found damaged");
    std::filesystem::remove(install + "/game/bin/engine_360.dll");
    ASSERT_TRUE(verify());
    r = repair();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->Repaired, Strings{"game/bin/engine_360.dll"});
    EXPECT_EQ(readText(install + "/game/bin/engine_360.dll"), "engine");
}

TEST_F(RepairFixture, KilledAtAnyPointLeavesEachFileWholeAndARerunFinishes) {
    damage();
    const std::string saved = dir / "saved";
    // Keeps the damaged install together with its Verify result, so that each round starts from
    // the same state. The counting run below repairs install itself.
    std::filesystem::copy(install, saved, std::filesystem::copy_options::recursive);
    // The reports of one whole repair: the points to be killed at.
    int reports = 0;
    ASSERT_TRUE(RepairInstall({install, "", package}, {}, cancel, [&](const Progress &) { ++reports; }));
    ASSERT_GE(reports, 3);
    // Round 0 ends the child before the repair begins, the last round at the final report: 3
    // reports would make four rounds, 0 to 3.
    for (int k = 0; k <= reports; ++k) {
        SCOPED_TRACE("killed at report " + std::to_string(k));
        std::filesystem::remove_all(install);
        std::filesystem::copy(saved, install, std::filesystem::copy_options::recursive);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int seen = 0;
            // _exit runs no destructor: what is on disk is what a killed process leaves.
            if (k == 0) _exit(9);
            (void)RepairInstall({install, "", package}, {}, cancel, [&](const Progress &) {
                if (++seen == k) _exit(9);
            });
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Has to come before the rerun, which would put a half-written file right and hide it. The
        // rerun then starts from whatever the kill left, with some files perhaps already back.
        expectEachFileOneOrTheOther();
        auto r = repair("", package);
        ASSERT_TRUE(r) << r.error().message;
        auto v = verify();
        ASSERT_TRUE(v);
        EXPECT_TRUE(v->intact());
    }
}
