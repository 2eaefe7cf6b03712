/*
 * Checks that VPK archives are unpacked into a mod folder and that damaged or escaping ones are
 * refused with an exact message. Most tests assemble an archive with VpkBuilder, write it to a
 * temporary directory, run ExtractVPK into an existing folder, then compare the returned count or
 * error and the files on disk. Some alter the bytes between building and writing to reach the
 * error paths. The final test covers archiveRelativePath, the path mapping, on its own.
 */
#include <gtest/gtest.h>

#include "base/archive_path.h"
#include "mods/vpk.h"
#include "platform/platform.h"
#include "support/file_tree.h"
#include "support/system_message.h"
#include "support/testutil.h"
#include "support/vpk_builder.h"

using Files = std::vector<std::string>;

TEST(ExtractVPK, WritesEveryKindOfEntryInBothVersions) {
    // Both header versions get the same entries and must produce the same files.
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        TempDir t;
        VpkBuilder b(version);
        // Preload bytes are stored in the directory beside the entry and come before the data in
        // the output, so PRE and DATA become PREDATA. An entry may also consist of preload alone,
        // as preload_only does.
        b.add("nut", "scripts/vscripts", "foo", "DATA", "PRE")  // preload first, then data at offset 0
            .add(" ", " ", "readme", "hello")                   // no extension, archive root
            .add("txt", "docs", "preload_only", "", "twelve bytes")
            .add("txt", "a/../b", "c", "cleaned")
            .add("vtf", "materials/x", "wall", std::string(1000, 'w'));
        b.write(t / "addon.vpk");
        platform::createDirs(t / "mod");

        auto n = ExtractVPK(t / "addon.vpk", t / "mod");
        ASSERT_TRUE(n) << n.error().message;
        EXPECT_EQ(*n, 5);
        // The folder a/../b has been reduced to b, and no folder a is left behind. The
        // single-space extension and folder of readme mean none, so it lands at the top without a
        // dot.
        EXPECT_EQ(listFiles(t / "mod"), (Files{"b/c.txt", "docs/preload_only.txt", "materials/x/wall.vtf",
                                               "readme", "scripts/vscripts/foo.nut"}));
        EXPECT_EQ(readText(t / "mod/scripts/vscripts/foo.nut"), "PREDATA");
        EXPECT_EQ(readText(t / "mod/readme"), "hello");
        EXPECT_EQ(readText(t / "mod/docs/preload_only.txt"), "twelve bytes");
        EXPECT_EQ(readText(t / "mod/b/c.txt"), "cleaned");
        EXPECT_EQ(readText(t / "mod/materials/x/wall.vtf"), std::string(1000, 'w'));
    }
}

TEST(ExtractVPK, StopsAtARaisedCancelFlagBeforeTheNextFile) {
    TempDir t;
    VpkBuilder b(2);
    b.add("txt", "docs", "one", "1").add("txt", "docs", "two", "2");
    b.write(t / "addon.vpk");
    platform::createDirs(t / "mod");
    // The flag is already raised when the call starts, so not even the first file may be written.
    CancelFlag cancel{1};
    auto n = ExtractVPK(t / "addon.vpk", t / "mod", &cancel);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message, "cancelled");
    EXPECT_EQ(listFiles(t / "mod"), Files{});
}

TEST(ExtractVPK, ReadsNumberedPartsOfADirectorySet) {
    TempDir t;
    VpkBuilder b;
    // The last argument picks the numbered part; without it the data goes into the directory file
    // itself. Two entries share part 0, so at least one of them sits at a non-zero offset and can
    // be read only if that offset is used.
    b.add("txt", "p0", "first", "in part zero", "", 0)
        .add("txt", "p0", "second", "also zero", "", 0)
        .add("txt", "p12", "x", "in part twelve", "pre:", 12)
        .add("txt", " ", "local", "in the directory file");
    b.write(t / "pak01_dir.vpk");
    // This checks the builder before the reader: the part name has three digits, and the part
    // holds only the data, while "pre:" stays in the directory.
    ASSERT_EQ(readText(t / "pak01_012.vpk"), "in part twelve");
    platform::createDirs(t / "mod");

    auto n = ExtractVPK(t / "pak01_dir.vpk", t / "mod");
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(*n, 4);
    EXPECT_EQ(readText(t / "mod/p0/second.txt"), "also zero");
    EXPECT_EQ(readText(t / "mod/p12/x.txt"), "pre:in part twelve");
    EXPECT_EQ(readText(t / "mod/local.txt"), "in the directory file");
}

TEST(ExtractVPK, NamesTheMissingPart) {
    TempDir t;
    VpkBuilder b;
    b.add("txt", " ", "a", "fine").add("txt", " ", "b", "lost", "", 3);
    // Writing just the directory leaves b without its data, while a does not depend on any part.
    writeText(t / "pak01_dir.vpk", b.directory());  // part 3 is not written
    platform::createDirs(t / "mod");
    auto n = ExtractVPK(t / "pak01_dir.vpk", t / "mod");
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message, "VPK part 003 is missing next to pak01_dir.vpk");

    // A single file is its own base: its part 0 would sit beside it as addon.vpk_000.vpk. Only a
    // lower-case "_dir.vpk" names a set.
    VpkBuilder single;
    single.add("txt", " ", "a", "in part zero", "", 0);
    writeText(t / "addon.vpk", single.directory());
    // SET_000.vpk does exist, but the upper-case SET_DIR.vpk is not taken as a set, so the part is
    // still reported as absent.
    writeText(t / "SET_DIR.vpk", single.directory());
    writeText(t / "SET_000.vpk", single.part(0));
    EXPECT_EQ(ExtractVPK(t / "addon.vpk", t / "mod").error().message,
              "VPK part 000 is missing next to addon.vpk");
    EXPECT_EQ(ExtractVPK(t / "SET_DIR.vpk", t / "mod").error().message,
              "VPK part 000 is missing next to SET_DIR.vpk");
    // With the part under this name the same addon.vpk now unpacks, which confirms the name that
    // was looked for.
    writeText(t / "addon.vpk_000.vpk", single.part(0));
    auto ok = ExtractVPK(t / "addon.vpk", t / "mod");
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(readText(t / "mod/a.txt"), "in part zero");
}

TEST(ExtractVPK, RefusesDamagedArchivesWithTheirMessage) {
    VpkBuilder v1;
    v1.add("txt", " ", "a", "data");
    std::string good = v1.directory();
    std::string tree = v1.tree();
    VpkBuilder beyond;
    // The entry claims nearly 4 GiB in the directory file, which has no such data. It must end in
    // an error message rather than in a huge read.
    beyond.addRaw("txt", "d", "big", "", VpkBuilder::kDirIndex, 0, 0xFFFFFFF0u);
    VpkBuilder partBeyond;
    // The arguments after the preload are part 0, offset 2 and length 10.
    partBeyond.addRaw("txt", " ", "p", "", 0, 2, 10);
    // A tree that ends inside the 18-byte record of its only file.
    std::string cutRecord = v1.header(10) + std::string("txt\0 \0a\0\x01\x02", 10);
    // The version follows the four signature bytes as a little-endian number, so changing byte 4
    // alone turns 1 into 3.
    std::string v3 = good;
    v3[4] = 3;

    struct Case {
        const char *name;
        std::string file;
        std::string want;
    };
    // Each row breaks one thing. In "tree past end" the header promises one byte more than follows
    // it; the cut version 2 header keeps 20 of its 28 bytes, enough for signature and version but
    // not for the rest.
    for (const auto &c : std::initializer_list<Case>{
             {"short", "\x34\x12\xAA", "not a VPK file"},
             {"signature", "PK\x03\x04" + good.substr(4), "not a VPK file"},
             {"version", v3, "unsupported VPK version 3"},
             {"tree past end", v1.header(uint32_t(tree.size() + 1)) + tree,
              "VPK directory is truncated: unexpected end of file"},
             {"version 2 header cut", VpkBuilder(2).header(0).substr(0, 20),
              "VPK directory is truncated: unexpected end of file"},
             {"empty", VpkBuilder().directory(), "the VPK contains no files"},
             {"data past end", beyond.directory(), "reading d/big.txt: unexpected end of file"},
             {"record cut off", cutRecord, "VPK directory is cut off inside the entry of a.txt"},
         }) {
        SCOPED_TRACE(c.name);
        TempDir t;
        writeText(t / "x.vpk", c.file);
        platform::createDirs(t / "mod");
        auto n = ExtractVPK(t / "x.vpk", t / "mod");
        ASSERT_FALSE(n);
        EXPECT_EQ(n.error().message, c.want);
    }

    TempDir t;
    partBeyond.write(t / "s_dir.vpk");
    // This replaces the part the builder wrote. It is 5 bytes long, so the entry's offset 2 lies
    // inside it, but 2 + 10 = 12 runs past the end.
    writeText(t / "s_000.vpk", "short");
    platform::createDirs(t / "mod");
    EXPECT_EQ(ExtractVPK(t / "s_dir.vpk", t / "mod").error().message,
              "reading p.txt: unexpected end of file");
    // The wording of a system error differs between platforms, so the helper is given the expected
    // prefix and the kind of fault instead of a full message.
    EXPECT_TRUE(systemMessage(ExtractVPK(t / "absent.vpk", t / "mod").error().message,
                              "open " + t / "absent.vpk", SystemFault::NotFound));
}

TEST(ExtractVPK, AStringCutOffByTheTreeEndsTheWalkQuietly) {
    TempDir t;
    VpkBuilder b;
    b.add("txt", " ", "kept", "data");
    std::string tree = b.tree();
    // Names are nested in folders and folders in extensions, and an empty string closes each of
    // the three lists. Without them the reader expects another name after kept.
    tree.resize(tree.size() - 3);  // drop the three list ends
    tree += "nam";                 // and begin a name that never ends
    // The header is rebuilt with the new tree length because the file data begins right after the
    // tree; the old length would make kept read from the wrong place.
    writeText(t / "x.vpk", b.header(uint32_t(tree.size())) + tree + "data");
    platform::createDirs(t / "mod");
    auto n = ExtractVPK(t / "x.vpk", t / "mod");
    ASSERT_TRUE(n) << n.error().message;
    // The unfinished name is treated as the end of the list, so the entry before it still counts
    // and the call succeeds.
    EXPECT_EQ(*n, 1);
    EXPECT_EQ(readText(t / "mod/kept.txt"), "data");
}

TEST(ExtractVPK, RefusesEntriesThatLeaveTheModFolder) {
    struct Case {
        const char *dir, *name, *built;
    };
    // The third column is the path as joined from the entry, and the message quotes it uncleaned.
    // Backslashes, drive letters and host paths are refused as well as plain parent steps.
    for (auto [dir, name, built] : std::initializer_list<Case>{{"../..", "x", "../../x"},
                                                               {"a/../..", "x", "a/../../x"},
                                                               {" ", "..\\x", "..\\x"},
                                                               {"C:/Windows", "x", "C:/Windows/x"},
                                                               {"//host/share", "x", "//host/share/x"},
                                                               // found by fuzzing: the folder itself
                                                               {"a", "..", "a/.."}}) {
        SCOPED_TRACE(built);
        TempDir t;
        VpkBuilder b;
        // A good entry comes first to show that entries are checked as they are reached, not all
        // in advance.
        b.add("txt", " ", "first", "written before the bad entry").add(" ", dir, name, "evil");
        b.write(t / "x.vpk");
        // The mod folder sits one level down, so that a/../../x would land in out, where the
        // listing below would show it.
        platform::createDirs(t / "out/mod");
        auto n = ExtractVPK(t / "x.vpk", t / "out/mod");
        ASSERT_FALSE(n);
        EXPECT_EQ(n.error().message, std::string("VPK entry escapes the mod folder: ") + built);
        // The file written before the refusal stays; a failed extraction is not rolled back.
        EXPECT_EQ(listFiles(t / "out"), Files{"mod/first.txt"});
    }
}

TEST(ExtractVPK, KeepsRootedPathsInsideAndLetsTheLaterDuplicateWin) {
    TempDir t;
    VpkBuilder b;
    // The leading slash is dropped, so /etc becomes a folder inside the mod. The folders d and d/.
    // clean to the same path, which makes the last two entries write one file.
    b.add("txt", "/etc", "passwd", "inside")
        .add("txt", "d", "same", "earlier")
        .add("txt", "d/.", "same", "later");
    b.write(t / "x.vpk");
    platform::createDirs(t / "mod");
    auto n = ExtractVPK(t / "x.vpk", t / "mod");
    ASSERT_TRUE(n) << n.error().message;
    // The count is of entries written, not of files left: three entries leave two files.
    EXPECT_EQ(*n, 3);
    EXPECT_EQ(listFiles(t / "mod"), (Files{"d/same.txt", "etc/passwd.txt"}));
    EXPECT_EQ(readText(t / "mod/d/same.txt"), "later");
}

TEST(ArchivePaths, MapBelowTheFolderOrAreRefused) {
    struct Case {
        const char *in;
        std::optional<std::string> want;
    };
    // A rooted path cannot climb above its root, so /../x becomes x, while the relative ../x is
    // refused. A single leading backslash counts as a root, but a double one names a host and is
    // refused, as is a drive prefix such as c:.
    for (const auto &[in, want] : std::initializer_list<Case>{{"a/b.txt", "a/b.txt"},
                                                              {"a\\b\\c.txt", "a/b/c.txt"},
                                                              {"a/../b.txt", "b.txt"},
                                                              {"/x/y", "x/y"},
                                                              {"\\x", "x"},
                                                              {"/../x", "x"},
                                                              {"./", "."},
                                                              {"../x", std::nullopt},
                                                              {"a/../..", std::nullopt},
                                                              {"..\\x", std::nullopt},
                                                              {"c:x", std::nullopt},
                                                              {"\\\\host\\share\\x", std::nullopt}}) {
        SCOPED_TRACE(in);
        // An empty optional means refused, and it equals only another empty optional, so a path
        // wrongly accepted fails here too.
        EXPECT_EQ(archiveRelativePath(in), want);
    }
}
