// The record of the game files made at install, and Verify against it: each kind of damage found, the
// record made from the disc image for installs that have none, and the launcher's own search path file.
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "core/install_workflow.h"
#include "core/verify.h"
#include "disc/game_files.h"
#include "patch/apply.h"
#include "platform/platform.h"
#include "support/testutil.h"
#include "support/xiso_builder.h"
#include "support/zip_builder.h"

namespace {

using Strings = std::vector<std::string>;

struct VerifyFixture : ::testing::Test {
    TempDir dir;
    std::string source = dir / "extracted";
    std::string install = dir / "install";
    CancelFlag cancel{0};

    VerifyFixture() { writeGameFolder(source); }

    void installFrom(const std::string &folder, const std::string &image = "") {
        InstallSteps steps;
        steps.gameFolder = folder;
        steps.isoPath = image;
        steps.installDir = install;
        ASSERT_TRUE(runInstall(steps, cancel, {}).has_value());
    }
    Result<VerifyResult> verify(const std::string &from = "") {
        return VerifyInstall({install, from, 2}, cancel, {});
    }
};

}  // namespace

TEST_F(VerifyFixture, TheInstallRecordsEveryGameFileWithItsDigest) {
    installFrom(source);
    auto rec = ReadGameFiles(install);
    ASSERT_TRUE(rec.has_value() && rec->has_value()) << (rec ? "no record" : rec.error().message);
    EXPECT_EQ((*rec)->Source, source);
    Strings paths;
    for (const GameFile &f : (*rec)->Files)
        paths.push_back(f.Path);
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

TEST_F(VerifyFixture, FindsEachKindOfDamage) {
    struct Case {
        const char *name;
        std::function<void(const std::string &install)> damage;
        Strings missing, changed, extra;
    };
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
        std::filesystem::remove_all(install);
        installFrom(source);
        writePackage(
            dir / "patch.zip", "1.0.0",
            {{"mrf.exe", "MZ-port"}, {"bin/port.dll", "port"}, {"game/bin/engine_360.dll", "engine-ported"}});
        ASSERT_TRUE(ApplyPatch(dir / "patch.zip", install, {}).has_value());
        c.damage(install);
        auto r = verify();
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->Missing, c.missing);
        EXPECT_EQ(r->Changed, c.changed);
        EXPECT_EQ(r->Extra, c.extra);
        EXPECT_EQ(r->Files, 9u);  // seven game files, two more of the patch
        EXPECT_EQ(r->intact(), c.missing.empty() && c.changed.empty());
        // The result is kept for the report and the page.
        auto kept = LastVerifyResult(install);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->Changed, c.changed);
        EXPECT_EQ(kept->Extra, c.extra);
    }
}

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
    patchBytes(install + "/game/bin/tier0_360.dll", 0, "T");

    auto r = verify();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "this install has no record of its game files yet: choose the disc image or game folder it was "
              "installed from, to make one");

    // Another game's image is refused, and makes no record.
    gameImage(0, 0x12345678).write(dir / "other.iso");
    r = verify(dir / "other.iso");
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
