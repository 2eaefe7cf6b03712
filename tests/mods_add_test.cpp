/*
 * Checks how a mod is taken in from a folder, an archive or a single file: how its folder is
 * named, filled and recorded. The first tests call sanitizeModName and unzipTo on their own; the
 * later ones drive AddMod, whose results are a folder under game/mods and an entry in mods.json.
 * Sources are built inside a TempDir by the test builders, so each test starts from an empty disk.
 * AddModFixture supplies the install paths, and outcomes are read back from the disk and through
 * loadModConfig. The tests for refused and cancelled adds save a record first and compare its raw
 * text afterwards.
 */
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "mods/add.h"
#include "mods/library.h"
#include "platform/platform.h"
#include "support/file_tree.h"
#include "support/testutil.h"
#include "support/vpk_builder.h"
#include "support/vtf_builder.h"
#include "support/zip_builder.h"

using Files = std::vector<std::string>;

// A disallowed character that is well-formed UTF-8 gives one "_" whatever its byte length, while
// bytes that form no character give one "_" apiece. A name with nothing left after trimming
// becomes "mod", so the result can always serve as a folder name.
TEST(SanitizeModName, KeepsTheNameRuleAndCountsCodePoints) {
    struct Case {
        std::string in, want;
    };
    // The last row fixes the order of trimming and cutting. The two leading spaces go first, which
    // leaves 59 + 1 + 1 = 61 characters; the cut to 60 then drops the "z" and leaves a space at
    // the end.
    for (const auto &[in, want] : std::initializer_list<Case>{
             {"Better Guns", "Better Guns"},
             {"(x) y-z_1.0", "(x) y-z_1.0"},
             {"Mod!#1", "Mod__1"},
             {"Caf\xC3\xA9 No\xC3\xABl", "Caf_ No_l"},  // two-byte letters: one "_" each
             {"\xE6\x97\xA5\xE6\x9C\xAC", "__"},        // three-byte characters
             {"a\xF0\x9F\x98\x80z", "a_z"},             // a four-byte character
             {"\xFF\xFEz", "__z"},                      // invalid bytes count one by one
             {"x\xE2\x82", "x__"},                      // a sequence cut short
             {"\xED\xA0\x80", "___"},                   // an encoded surrogate is not a character
             {"\xC0\xAF", "__"},                        // nor is an overlong form
             {"a\tb/c\\d:e", "a_b_c_d_e"},
             {"  spaced out  ", "spaced out"},
             {"   ", "mod"},
             {"", "mod"},
             {std::string(70, 'x'), std::string(60, 'x')},
             {"  " + std::string(59, 'y') + " z", std::string(59, 'y') + " "},  // trimmed, then cut
         }) {
        SCOPED_TRACE(in);
        EXPECT_EQ(sanitizeModName(in), want);
    }
}

// Entry names are resolved before they are written: "a/../b.txt" lands at b.txt, a single leading
// slash is dropped, and backslashes count as separators. Of two entries with the same name the
// later one wins.
TEST(UnzipTo, WritesEntriesInsideTheFolder) {
    TempDir t;
    writeZip(t / "m.zip", {{"textures/", ""},
                           {"textures/wall.vtf", "wall"},
                           {"a/../b.txt", "b", ZipMethod::Store},
                           {"/rooted.txt", "rooted"},
                           {"win\\style\\path.txt", "backslashes"},
                           {"empty/dir\\", ""},
                           {"dup.txt", "first"},
                           {"dup.txt", "second"}});
    auto s = unzipTo(t / "m.zip", t / "mod");
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(listFiles(t / "mod"),
              (Files{"b.txt", "dup.txt", "rooted.txt", "textures/wall.vtf", "win/style/path.txt"}));
    EXPECT_EQ(readText(t / "mod/dup.txt"), "second");
    EXPECT_EQ(readText(t / "mod/textures/wall.vtf"), "wall");
    // The file list above does not show empty folders, so this one is looked up by itself. A
    // failed lookup falls back to a default FileInfo instead of reading an error as a value.
    EXPECT_TRUE(platform::statPath(t / "mod/empty/dir").value_or(platform::FileInfo{}).isDir);
}

// Names are judged after ".." and backslashes are resolved, so "a/../../evil.txt" is refused
// although it begins inside the folder. "a/.." is refused too: it resolves to the target folder
// itself, which cannot be a file.
TEST(UnzipTo, RefusesEntriesThatLeaveTheFolder) {
    for (const char *bad :
         {"../evil.txt", "a/../../evil.txt", "..\\evil.txt", "C:/evil.txt", "//host/evil.txt", "a/.."}) {
        SCOPED_TRACE(bad);
        TempDir t;
        // The good entry comes first, so it is already unpacked when the bad one stops the run.
        // unzipTo leaves it there; clearing up after a refusal is left to the caller.
        writeZip(t / "m.zip", {{"ok.txt", "fine"}, {bad, "evil"}});
        auto s = unzipTo(t / "m.zip", t / "out/mod");
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message, std::string("zip entry escapes the folder: ") + bad);
        // The listing starts one level above the target. An escaped "../evil.txt" would land in
        // "out" and show up here, which a listing of "out/mod" would miss.
        EXPECT_EQ(listFiles(t / "out"), Files{"mod/ok.txt"});
    }
}

TEST(UnzipTo, ReportsUnreadableArchivesAndDamagedData) {
    TempDir t;
    writeText(t / "not.zip", "this is not a zip archive at all");
    auto s = unzipTo(t / "not.zip", t / "mod");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "cannot open zip: Not a zip archive");

    writeZip(t / "bad.zip", {{"ok.txt", "fine"}, {"broken.txt", std::string(5000, 'z')}});
    // The archive still opens after this, so the failure comes from the data of the second entry,
    // after ok.txt has been written.
    flipEntryByte(t / "bad.zip", "broken.txt");
    s = unzipTo(t / "bad.zip", t / "mod");
    ASSERT_FALSE(s);
    // Neither the damaged file nor its partial copy is left under any name.
    EXPECT_EQ(listFiles(t / "mod"), Files{"ok.txt"});
}

namespace {

// Gives each test a fresh install folder and the paths derived from it. The member order matters:
// t must be constructed before the two strings that are built from it.
struct AddModFixture : ::testing::Test {
    TempDir t;
    std::string install = t / "install";
    std::string mods = t / "install/game/mods";

    // Creates the install folder but not game/mods, so a test that adds to an empty install also
    // covers the making of that folder.
    AddModFixture() { platform::createDirs(install); }

    std::vector<std::string> order() { return loadModConfig(install).Order.value_or(Files{}); }
    // Collects the names of files as well as folders directly under mods, so a stray file left
    // beside the mods is noticed too. With the error code overload a missing folder yields an
    // empty list rather than an exception.
    std::vector<std::string> modFolders() {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(mods, ec))
            out.push_back(e.path().filename());
        // The iteration order of a directory is unspecified, so the names are sorted before they
        // are compared.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// A small texture that AddMod can convert: "gun.vtf" in a source is expected as "gun.360.vtf" in
// the mod.
std::string pcTexture() {
    VtfSpec s;
    s.image = byteRamp(64);
    return buildVtf(s);
}

}  // namespace

// A new mod goes to the front of the order and is switched on, while the entries already recorded
// keep their place and state. "Older" exists just in the record, which shows that adding does not
// drop names that have no folder.
TEST_F(AddModFixture, AddsAFolderFirstAndEnabledWithNumberedRepeats) {
    ASSERT_TRUE(saveModConfig(install, Files{"Older"}, {{"Older", false}}, {}));
    writeText(t / "Downloads/Better Guns/scripts/guns.txt", "guns");
    writeText(t / "Downloads/Better Guns/materials/gun.vtf", pcTexture());

    // The same source is added three times. The first free name is taken, with numbering from 2,
    // so an existing mod is never overwritten or merged into.
    for (const char *want : {"Better Guns", "Better Guns (2)", "Better Guns (3)"}) {
        auto name = AddMod(install, t / "Downloads/Better Guns");
        ASSERT_TRUE(name) << name.error().message;
        EXPECT_EQ(*name, want);
    }
    EXPECT_EQ(order(), (Files{"Better Guns (3)", "Better Guns (2)", "Better Guns", "Older"}));
    modConfig cfg = loadModConfig(install);
    EXPECT_TRUE(cfg.Enabled["Better Guns"] && cfg.Enabled["Better Guns (2)"] &&
                cfg.Enabled["Better Guns (3)"]);
    EXPECT_FALSE(cfg.Enabled["Older"]);
    EXPECT_EQ(listFiles(mods + "/Better Guns (2)"),
              (Files{"conversion_report.txt", "materials/gun.360.vtf", "scripts/guns.txt"}));
    // Conversion works on the copy: the source still holds gun.vtf and has gained no report.
    EXPECT_EQ(listFiles(t / "Downloads"),
              (Files{"Better Guns/materials/gun.vtf", "Better Guns/scripts/guns.txt"}));
}

TEST_F(AddModFixture, NamesAndFillsTheFolderByKindOfSource) {
    // One package is written under three names, so those rows differ in nothing but the folder
    // name they lead to.
    VpkBuilder vpk;
    vpk.add("txt", "scripts", "from_vpk", "vpk data").add("vtf", "materials", "wall", pcTexture());
    vpk.write(t / "src/ADDON.VPK");
    vpk.write(t / "src/Mod!#1.vpk");
    vpk.write(t / "src/pak01_dir.vpk");
    writeZip(t / "src/Addon.ZIP",
             {{"textures/", ""}, {"textures/wall.vtf", pcTexture()}, {"a/../b.txt", "b"}});
    writeZip(t / "src/.zip", {{"x.txt", "x"}});
    // Names ending in ".360.zip", in any letter case, are copied as plain files instead of being
    // unpacked. The next source is not a zip at all, which proves that the name alone decides.
    writeZip(t / "src/zip0.360.zip", {{"pack.bin", "console pack"}});
    writeText(t / "src/PACK.360.ZIP", "a console pack, even when not a zip");
    writeText(t / "src/lone.vtf", pcTexture());
    writeText(t / "src/Caf\xC3\xA9 readme", "no extension");
    writeText(t / ("src/" + std::string(70, 'n') + "/f.txt"), "long");

    struct Case {
        std::string source, name;
        Files files;
    };
    // Adds the report that each added mod receives, then sorts again by bytes to match listFiles:
    // "PACK.360.ZIP" goes before "conversion_report.txt", "zip0.360.zip" after it.
    auto with = [&](Files f) {
        f.push_back("conversion_report.txt");
        std::sort(f.begin(), f.end());
        return f;
    };
    // The rows share one install, so their mod names must differ; a repeat would get a number and
    // miss its expected name. The cleaning applies to the folder name alone: the accented readme
    // keeps its own file name inside.
    for (const auto &c : std::initializer_list<Case>{
             {"ADDON.VPK", "ADDON", with({"materials/wall.360.vtf", "scripts/from_vpk.txt"})},
             {"Mod!#1.vpk", "Mod__1", with({"materials/wall.360.vtf", "scripts/from_vpk.txt"})},
             {"pak01_dir.vpk", "pak01_dir", with({"materials/wall.360.vtf", "scripts/from_vpk.txt"})},
             {"Addon.ZIP", "Addon", with({"b.txt", "textures/wall.360.vtf"})},
             {".zip", "mod", with({"x.txt"})},
             {"zip0.360.zip", "zip0.360", with({"zip0.360.zip"})},
             {"PACK.360.ZIP", "PACK.360", with({"PACK.360.ZIP"})},
             {"lone.vtf", "lone", with({"lone.360.vtf"})},
             {"Caf\xC3\xA9 readme", "Caf_ readme", with({"Caf\xC3\xA9 readme"})},
             {std::string(70, 'n'), std::string(60, 'n'), with({"f.txt"})},
         }) {
        SCOPED_TRACE(c.source);
        auto name = AddMod(install, t / ("src/" + c.source));
        ASSERT_TRUE(name) << name.error().message;
        EXPECT_EQ(*name, c.name);
        EXPECT_EQ(listFiles(mods + "/" + c.name), c.files);
        EXPECT_EQ(order().front(), c.name);
    }
    EXPECT_EQ(readText(mods + "/zip0.360/zip0.360.zip"), readText(t / "src/zip0.360.zip"));
}

TEST_F(AddModFixture, AFailedAddLeavesNoFolderAndTheListUntouched) {
    ASSERT_TRUE(saveModConfig(install, Files{"Older"}, {{"Older", true}}, {}));
    std::string before = readText(install + "/mods.json");
    // The harmless entry is unpacked before the bad one is met, so there is a partly filled folder
    // to remove.
    writeZip(t / "evil.zip", {{"fine.txt", "fine"}, {"../evil.txt", "evil"}});
    VpkBuilder vpk;
    // File "b" is placed in part 3, but just the directory is written to disk below, so reading it
    // has to fail.
    vpk.add("txt", " ", "a", "in the directory").add("txt", " ", "b", "in part 3", "", 3);
    writeText(t / "set_dir.vpk", vpk.directory());
    writeText(t / "broken.zip", "not a zip");
    writeText(t / "install/game/mods/Older/keep.txt", "a mod that was there before");

    struct Case {
        std::string source, want;
    };
    // The rows fail at different stages: during unpacking, on a missing package part, on opening,
    // on the first look at the source, and because the source contains the folder it would be
    // copied into.
    for (const auto &c : std::initializer_list<Case>{
             {t / "evil.zip", "zip entry escapes the folder: ../evil.txt"},
             {t / "set_dir.vpk", "VPK part 003 is missing next to set_dir.vpk"},
             {t / "broken.zip", "cannot open zip: Not a zip archive"},
             {t / "absent.vpk", "stat " + t / "absent.vpk" + ": No such file or directory"},
             {t / "install", "cannot add " + t / "install" + " as a mod: it holds the mods folder"},
         }) {
        SCOPED_TRACE(c.source);
        auto name = AddMod(install, c.source);
        ASSERT_FALSE(name);
        EXPECT_EQ(name.error().message, c.want);
        EXPECT_EQ(modFolders(), Files{"Older"});
        EXPECT_EQ(readText(install + "/mods.json"), before);
    }
    EXPECT_EQ(readText(t / "evil.txt"), "<missing>");
    EXPECT_EQ(AddMod("", t / "evil.zip").error().message, "install the game first");
}

// Once the files are in place, a failure to write the record does not undo the copy, unlike a
// failure while the folder is being filled.
TEST_F(AddModFixture, AFailedSaveKeepsTheNewFolder) {
    writeText(t / "Mine/f.txt", "mine");
    platform::createDirs(install + "/mods.json");  // a folder where the record should go
    auto name = AddMod(install, t / "Mine");
    ASSERT_FALSE(name);
    EXPECT_EQ(listFiles(mods), (Files{"Mine/conversion_report.txt", "Mine/f.txt"}));
}

// A cancel (the window closing) stops the adding between files: the new folder goes, the list stays.
TEST_F(AddModFixture, ACancelledAddRemovesItsNewFolder) {
    ASSERT_TRUE(saveModConfig(install, Files{"Older"}, {{"Older", true}}, {}));
    std::string before = readText(install + "/mods.json");
    writeText(t / "install/game/mods/Older/keep.txt", "a mod that was there before");
    writeText(t / "Downloads/Folder Mod/scripts/a.txt", "a");
    writeText(t / "Downloads/Folder Mod/scripts/b.txt", "b");
    writeZip(t / "zipped.zip", {{"scripts/a.txt", "a"}, {"scripts/b.txt", "b"}});
    // The flag is set before the call, so the stop comes at the first check and the test needs no
    // second thread. Both ways of filling a folder, copying and unpacking, have to look at it.
    CancelFlag cancel{1};
    for (std::string source : {t / "Downloads/Folder Mod", t / "zipped.zip"}) {
        SCOPED_TRACE(source);
        auto name = AddMod(install, source, &cancel);
        ASSERT_FALSE(name);
        EXPECT_EQ(name.error().message, "cancelled");
        EXPECT_EQ(modFolders(), Files{"Older"});
        EXPECT_EQ(readText(install + "/mods.json"), before);
    }
}
