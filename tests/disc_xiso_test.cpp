/*
 * Tests reading of Xbox disc images: finding the volume, walking its directory tree, looking up a
 * path and streaming a file. XisoBuilder writes an image, at times with deliberate damage; the
 * image is then opened and the walk's callback collects what it reports. A folder's entry is
 * reported before its table is checked, so a damaged image can yield both a list of paths and an
 * error. Tests that rewrite one image path open it again afterwards, because an XISO keeps the
 * size it found when it was opened.
 */
#include <gtest/gtest.h>

#include "base/format.h"
#include "disc/xiso.h"
#include "support/system_message.h"
#include "support/testutil.h"
#include "support/xiso_builder.h"

namespace {

struct Walked {
    std::string path;
    uint32_t size;
    bool dir;
    bool operator==(const Walked &) const = default;
};

// The callback does not fail, so an error in result comes from the walk itself, and the paths
// reported before it are still returned. Without result the error is dropped.
std::vector<std::string> walkPaths(const XISO &iso, Status *result = nullptr) {
    std::vector<std::string> out;
    Status s = iso.walk([&](const std::string &p, uint32_t, uint32_t, bool) -> Status {
        out.push_back(p);
        return ok();
    });
    if (result) *result = s;
    return out;
}

// Throws because ASSERT needs a function that returns void; an image that fails to open thus ends
// the test with the reader's message.
XISO open(const std::string &path) {
    auto iso = OpenXISO(path);
    if (!iso) throw std::runtime_error(iso.error().message);
    return std::move(*iso);
}

// Appends an error, in angle brackets, to the bytes read before it, so one string comparison
// checks both.
std::string readAll(const XISO &iso, const XEntry &e) {
    auto r = iso.Reader(e);
    if (!r) return "<" + r.error().message + ">";
    // 1,000 does not divide the 2,048-byte sector, so a longer file is read across sector borders.
    std::string out, buf(1000, '\0');
    while (true) {
        auto n = r->read(buf);
        if (!n) return out + "<" + n.error().message + ">";
        if (*n == 0) return out;
        out.append(buf.data(), *n);
    }
}

}  // namespace

TEST(OpenXISO, FindsTheFileSystemAtEachPartitionBase) {
    TempDir t;
    for (int64_t base : kXisoPartitionBases) {
        SCOPED_TRACE(hex0x(uint64_t(base)));
        std::string img = t / "disc.iso";
        XisoBuilder(base).file("default.xex", "x").write(img);
        auto iso = OpenXISO(img);
        ASSERT_TRUE(iso) << iso.error().message;
        EXPECT_EQ(iso->base, base);
        EXPECT_EQ(iso->size, int64_t(XisoBuilder(base).file("default.xex", "x").imageSize()));
        EXPECT_EQ(walkPaths(*iso), std::vector<std::string>{"default.xex"});
        EXPECT_TRUE(iso->Close());
    }
}

TEST(OpenXISO, SkipsDescriptorsThatDoNotFit) {
    TempDir t;
    std::string img = t / "disc.iso";
    const std::string kNoVolume = "not an Xbox 360 disc image (no XDVDFS volume found)";

    // A descriptor at the first base whose root table is empty: the file system at 0 is taken instead.
    XisoBuilder(0).file("a.bin", "a").padTo(0xFD90000 + 0x20000).write(img);
    std::string bad = "MICROSOFT*XBOX*MEDIA";
    bad += std::string("\x21\0\0\0\0\0\0\0", 8);  // root at sector 33, size 0
    // The descriptor lies 0x10000 bytes into its partition. Padding the image to 0x20000 beyond
    // the base leaves room for it, so the empty root table is the reason to pass it over.
    patchBytes(img, 0xFD90000 + 0x10000, bad);
    auto iso = OpenXISO(img);
    ASSERT_TRUE(iso) << iso.error().message;
    EXPECT_EQ(iso->base, 0);

    // The same descriptor alone is rejected; so is a root table that starts past the end of the image.
    XisoBuilder(0xFD90000).write(img);
    EXPECT_EQ(OpenXISO(img).error().message, kNoVolume);
    XisoBuilder(0).file("a.bin", "a").write(img);
    // Overwrites the root table's sector, stored low byte first after the 20-byte signature, with
    // 65,535. At 2,048 bytes a sector that is about 128 MiB in, far beyond this small image.
    patchBytes(img, 0x10000 + 20, std::string("\xFF\xFF\0\0", 4));
    EXPECT_EQ(OpenXISO(img).error().message, kNoVolume);

    // The 32 descriptor bytes must lie wholly inside the file: 65,567 bytes are too few, 65,568 enough.
    for (auto [len, accepted] :
         std::initializer_list<std::pair<size_t, bool>>{{65567, false}, {65568, true}}) {
        SCOPED_TRACE(len);
        std::string data(0x10000, '\0');
        data += "MICROSOFT*XBOX*MEDIA";
        data += std::string("\0\0\0\0\x01\0\0\0", 8);  // root at sector 0, one byte long
        // The fields written so far end 28 bytes into the descriptor, so this adds 3 or 4 zero
        // bytes. Both files name the same one-byte root table, which lies inside the file; the
        // last of the 32 descriptor bytes alone decides.
        data.resize(len, '\0');
        writeText(img, data);
        auto r = OpenXISO(img);
        EXPECT_EQ(r ? "accepted" : r.error().message, accepted ? "accepted" : kNoVolume);
    }

    writeText(img, std::string(1 << 20, 'x'));
    EXPECT_EQ(OpenXISO(img).error().message, kNoVolume);
    EXPECT_TRUE(systemMessage(OpenXISO(t / "missing.iso").error().message, "open " + (t / "missing.iso"),
                              SystemFault::NotFound));
}

TEST(WalkDir, ReportsInOrderWithEachFolderBeforeItsRightSiblings) {
    TempDir t;
    std::string img = t / "disc.iso";
    XisoBuilder(0x2080000)
        .file("default.xex", "xex")
        .file("Bin/engine.dll", "engine")
        .file("bin2/z.txt", "z")
        .file("Bin/a.dll", "a")
        .dir("empty")
        .file("c.txt", "")
        .write(img);
    XISO iso = open(img);
    std::vector<Walked> got;
    ASSERT_TRUE(iso.walk([&](const std::string &p, uint32_t, uint32_t size, bool dir) -> Status {
        got.push_back({p, size, dir});
        return ok();
    }));
    // Names sort without regard to letter case. A folder reports the size of its table, one sector
    // here, or 0 when empty; c.txt has size 0 too, so the flag is what tells an empty file from an
    // empty folder.
    std::vector<Walked> want = {
        {"Bin", 2048, true},      {"Bin/a.dll", 1, false}, {"Bin/engine.dll", 6, false}, {"bin2", 2048, true},
        {"bin2/z.txt", 1, false}, {"c.txt", 0, false},     {"default.xex", 3, false},    {"empty", 0, true}};
    EXPECT_EQ(got, want);
}

// The damage sits in the table of d beside seven good names. In these cases the walk must succeed
// and report the good names as if nothing else were there; a table that cannot be read at all ends
// the walk instead, as later tests show.
TEST(WalkDir, DamageInsideATablePrunesOnlyThatBranch) {
    TempDir t;
    std::string img = t / "disc.iso";
    std::vector<std::string> names = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf"};
    // Hands back a reference to its argument, so the result has to be moved into a variable in the
    // same statement, before the temporary is gone.
    auto withNames = [&](XisoBuilder &&b) -> XisoBuilder && {
        for (auto &n : names)
            b.file("d/" + n, n);
        return std::move(b);
    };
    std::vector<std::string> want;
    want.push_back("d");
    for (auto &n : names)
        want.push_back("d/" + n);

    struct Case {
        const char *what;
        std::function<void(XisoBuilder &)> damage;
    };
    std::vector<Case> cases = {
        {"cycle", [](XisoBuilder &b) { b.cycle("d"); }},
        {"empty slot", [](XisoBuilder &b) { b.emptySlot("d"); }},
        {"bad names",
         [](XisoBuilder &b) {
             // The explicit length keeps the zero byte in the name; without it the string would be
             // just "a", a valid name.
             for (std::string bad : {std::string("."), std::string(".."), std::string("a/b"),
                                     std::string("a\\b"), std::string("a\0b", 3), std::string()})
                 b.rawEntry("d", bad, "bad", bad == "..");
         }},
        {"bad names in a right chain",
         [](XisoBuilder &b) {
             // In a right chain an entry is reached through the one before it, so skipping a bad
             // name must not drop what hangs from it.
             b.rawEntry("d", "..", "x").rawEntry("d", "a/b", "x").shape("d", TreeShape::RightChain);
         }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        XisoBuilder b = withNames(XisoBuilder(0));
        c.damage(b);
        b.write(img);
        XISO iso = open(img);
        Status s;
        EXPECT_EQ(walkPaths(iso, &s), want);
        EXPECT_TRUE(s) << s.error().message;
    }
}

// A chain is as deep as it has entries, so the limit of 64 must apply to nested folders and not to
// the links inside one table. In a left chain the walk has to go down all 12,000 entries before it
// can report the first name.
TEST(WalkDir, DegenerateTreesOfThousandsOfEntriesKeepTheNameOrder) {
    TempDir t;
    std::string img = t / "disc.iso";
    for (TreeShape shape : {TreeShape::RightChain, TreeShape::LeftChain}) {
        XisoBuilder b(0);
        std::vector<std::string> want{"d"};
        for (int i = 0; i < 12000; ++i) {
            // Leading zeros make name order equal numeric order. An entry takes 14 bytes plus the
            // name, rounded up to 20, so the table comes to some 240,000 bytes; the 16-bit links
            // count 4-byte units and reach 262,140, which limits how far the count can be raised.
            std::string n = fmt::format("{:05}", i);
            b.file("d/" + n, "");
            want.push_back("d/" + n);
        }
        b.shape("d", shape).write(img);
        XISO iso = open(img);
        Status s;
        EXPECT_EQ(walkPaths(iso, &s), want);
        EXPECT_TRUE(s);
    }
}

TEST(WalkDir, ReadsSixtyFourLevelsAndRefusesTheSixtyFifth) {
    TempDir t;
    std::string img = t / "disc.iso";
    auto nested = [](int levels) {
        std::string p;
        for (int i = 0; i < levels; ++i)
            p += (i ? "/d" : "d");
        return p;
    };
    XisoBuilder(0).dir(nested(64)).write(img);
    XISO ok64 = open(img);
    Status s;
    EXPECT_EQ(walkPaths(ok64, &s).size(), 64u);
    EXPECT_TRUE(s);

    XisoBuilder(0).dir(nested(65)).write(img);
    XISO deep = open(img);
    // The sixty-fifth folder is reported and then refused, hence 65 paths with an error. It is
    // empty, so depth counts even where there is no table to read.
    EXPECT_EQ(walkPaths(deep, &s).size(), 65u);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "directory nesting too deep (corrupt image?)");
}

TEST(WalkDir, TablesPastTheEndOrUnreadableFailWithThePath) {
    TempDir t;
    std::string img = t / "disc.iso";
    XisoBuilder(0).file("a/b/c.txt", "c").pastEnd("a/b").write(img);
    XISO iso = open(img);
    Status s;
    EXPECT_EQ(walkPaths(iso, &s), (std::vector<std::string>{"a", "a/b"}));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "directory \"a/b\" points past end of image (truncated or corrupt ISO)");

    XisoBuilder(0x18300000).file("x", "x").pastEnd("").write(img);
    // The empty path names the root table. Opening succeeds here, while a root that starts past
    // the end is refused by OpenXISO, so it is the walk that has to notice, before it reports
    // anything.
    XISO rootPast = open(img);
    EXPECT_TRUE(walkPaths(rootPast, &s).empty());
    EXPECT_EQ(s.error().message, "directory \"\" points past end of image (truncated or corrupt ISO)");

    // A table the image no longer holds when it is read (it shrank after opening): the read error is
    // the cause.
    XisoBuilder(0).file("a/b/c.txt", "c").write(img);
    XISO shrunk = open(img);
    // Looked up before the cut, since Find reads the tables too. Sectors count from the partition
    // base, and the + 1 below leaves a single byte of this table.
    const uint32_t tableB = shrunk.Find("a/b").first.Sector;
    resizeFile(img, uint64_t(shrunk.base + int64_t(tableB) * 2048 + 1));
    // The XISO still has the size from when it was opened, so the table passes the bounds check
    // and fails in the read itself.
    EXPECT_EQ(walkPaths(shrunk, &s), (std::vector<std::string>{"a", "a/b"}));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "reading directory \"a/b\": read " + img + ": unexpected end of file");
    ASSERT_TRUE(s.error().cause);
    EXPECT_EQ(s.error().cause->message, "read " + img + ": unexpected end of file");
}

TEST(WalkDir, FoldersSharingTablesCannotMakeTheWalkRunAway) {
    // Two folders in one table both pointing back at that table would double the work at each of the 64
    // levels, and a bound by the image size alone would let a sparse image of gigabytes run for hours:
    // a table that overlaps one already read in this walk ends it at once.
    TempDir t;
    std::string img = t / "disc.iso";
    writeSharedTableImage(img, 8ull << 30);
    XISO iso = open(img);
    Status s;
    EXPECT_EQ(walkPaths(iso, &s), std::vector<std::string>{"a"});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "directory \"a\" overlaps other directories (corrupt image?)");
    // Each walk keeps its own record: a second one reads the same tables again.
    EXPECT_EQ(walkPaths(iso, &s), std::vector<std::string>{"a"});
    // Had the record outlived the first walk, the root table would be refused at once and the
    // message would name "" instead of "a".
    EXPECT_EQ(s.error().message, "directory \"a\" overlaps other directories (corrupt image?)");
}

TEST(WalkDir, AnErrorOfTheCallbackEndsTheWalkUnchanged) {
    TempDir t;
    std::string img = t / "disc.iso";
    XisoBuilder(0).file("a", "1").file("b", "2").file("c", "3").write(img);
    XISO iso = open(img);
    int calls = 0;
    Status s = iso.walk([&](const std::string &p, uint32_t, uint32_t, bool) -> Status {
        ++calls;
        if (p == "b") return fail("stop at {}", p);
        return ok();
    });
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(s.error().message, "stop at b");
}

TEST(Reader, StreamsExactlyTheEntryAndChecksTheEnd) {
    TempDir t;
    std::string img = t / "disc.iso";
    const uint64_t big = 3 * 2048 + 5;
    XisoBuilder(0xFD90000)
        .file("small.txt", "hello")
        .generated("big.bin", big, 7)
        .file("z.bin", "tail")
        .pastEnd("z.bin")
        .write(img);
    XISO iso = open(img);
    EXPECT_EQ(readAll(iso, iso.Find("small.txt").first), "hello");
    EXPECT_EQ(readAll(iso, iso.Find("big.bin").first), generatedBytes(7, 0, big));
    // The directory table is sound, so Find still returns z.bin; the refusal comes from Reader,
    // before a byte is read.
    auto [z, found] = iso.Find("z.bin");
    ASSERT_TRUE(found);
    EXPECT_EQ(iso.Reader(z).error().message, "z.bin points past end of image (truncated ISO)");

    // An image that shrinks after opening ends the stream with a read error, never with short data.
    resizeFile(img, uint64_t(iso.base + 35 * 2048 + 2500));  // big.bin starts at sector 35
    // big.bin has 2,500 of its 6,149 bytes left: one whole sector and 452 bytes of the next. The
    // directory table lies before the cut, so Find still works and returns the old size.
    XEntry e = iso.Find("big.bin").first;
    std::string got = readAll(iso, e);
    EXPECT_EQ(got, generatedBytes(7, 0, 2500) + "<read " + img + ": unexpected end of file>");
}

TEST(Find, IgnoresLetterCaseAndStopsAtTheFirstMatch) {
    TempDir t;
    std::string img = t / "disc.iso";
    XisoBuilder(0).file("default.xex", "xex").file("Bin/Engine_360.DLL", "e").write(img);
    XISO iso = open(img);
    auto [x, found] = iso.Find("DEFAULT.XEX");
    EXPECT_TRUE(found);
    EXPECT_EQ(x.Path, "default.xex");
    EXPECT_EQ(x.Size, 3u);
    EXPECT_FALSE(x.Dir);
    auto [e, foundE] = iso.Find("bin/engine_360.dll");
    EXPECT_TRUE(foundE);
    EXPECT_EQ(e.Path, "Bin/Engine_360.DLL");
    auto [none, foundNone] = iso.Find("bin/missing.dll");
    EXPECT_FALSE(foundNone);
    EXPECT_EQ(none.Path, "");

    // Two names that differ only in letter case: the first in walk order wins, even over an exact match.
    for (auto [first, second] : std::initializer_list<std::pair<const char *, const char *>>{
             {"DEFAULT.XEX", "default.xex"}, {"default.xex", "DEFAULT.XEX"}}) {
        SCOPED_TRACE(first);
        // The contents are 5 and 7 bytes long, so the size shows which entry was hit. In the first
        // pair default.xex matches exactly and still loses, the opposite of resolveFold, which
        // prefers the exact spelling.
        XisoBuilder(0).file(first, "first").file(second, "second!").write(img);
        XISO twice = open(img);
        EXPECT_EQ(walkPaths(twice), (std::vector<std::string>{first, second}));
        auto [hit, foundHit] = twice.Find("default.xex");
        EXPECT_TRUE(foundHit);
        EXPECT_EQ(hit.Path, first);
        EXPECT_EQ(hit.Size, 5u);
    }
}

TEST(Find, IgnoresWalkErrorsAfterTheMatchOnly) {
    TempDir t;
    std::string img = t / "disc.iso";
    XisoBuilder(0).file("a.txt", "a").file("m/x.txt", "x").file("z.txt", "z").pastEnd("m").write(img);
    XISO iso = open(img);
    Status s;
    EXPECT_EQ(walkPaths(iso, &s), (std::vector<std::string>{"a.txt", "m"}));
    ASSERT_FALSE(s);
    // "m" itself is reported before its table fails the walk; what lies in or after it is never seen.
    for (auto [name, found] : std::initializer_list<std::pair<const char *, bool>>{
             {"A.TXT", true}, {"M", true}, {"m/x.txt", false}, {"z.txt", false}}) {
        SCOPED_TRACE(name);
        // z.txt sorts after m, where the walk ended, so it is not reached although it is on the
        // disc. Find answers false just as for an absent name; telling the two apart takes the
        // status of a walk.
        EXPECT_EQ(iso.Find(name).second, found);
    }
    EXPECT_TRUE(iso.Find("m").first.Dir);
}

// The first component is compared whole and without letter case, so neither a longer name with the
// same beginning nor the same name deeper in the tree is skipped. The InspectISO tests expect this
// same folder to be left out of the file count and total.
TEST(SkipDisc, ExcludesTheSystemUpdateFolderOnly) {
    struct Case {
        const char *path;
        bool skip;
    };
    for (auto [path, skip] : std::initializer_list<Case>{{"$systemupdate", true},
                                                         {"$SystemUpdate/su20076000_00000000", true},
                                                         {"$SYSTEMUPDATE/a/b", true},
                                                         {"$systemupdate2/x", false},
                                                         {"x/$systemupdate/y", false},
                                                         {"default.xex", false}}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(skipDisc(path), skip);
    }
}
