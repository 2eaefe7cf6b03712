#include <gtest/gtest.h>

#include "base/files.h"
#include "mods/add.h"
#include "support/file_tree.h"
#include "support/testutil.h"
#include "support/zip_builder.h"

using Files = std::vector<std::string>;

TEST(SanitizeModName, KeepsTheNameRuleAndCountsCodePoints) {
    struct Case {
        std::string in, want;
    };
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
    EXPECT_TRUE(statPath(t / "mod/empty/dir").value_or(FileInfo{}).isDir);
}

TEST(UnzipTo, RefusesEntriesThatLeaveTheFolder) {
    for (const char *bad :
         {"../evil.txt", "a/../../evil.txt", "..\\evil.txt", "C:/evil.txt", "//host/evil.txt", "a/.."}) {
        SCOPED_TRACE(bad);
        TempDir t;
        writeZip(t / "m.zip", {{"ok.txt", "fine"}, {bad, "evil"}});
        auto s = unzipTo(t / "m.zip", t / "out/mod");
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message, std::string("zip entry escapes the folder: ") + bad);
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
    flipEntryByte(t / "bad.zip", "broken.txt");
    s = unzipTo(t / "bad.zip", t / "mod");
    ASSERT_FALSE(s);
    // Neither the damaged file nor its partial copy is left under any name.
    EXPECT_EQ(listFiles(t / "mod"), Files{"ok.txt"});
}
