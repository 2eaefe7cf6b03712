#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "base/format.h"
#include "base/paths.h"
#include "disc/copy_engine.h"
#include "platform/platform.h"
#include "support/file_tree.h"
#include "support/limits.h"
#include "support/system_message.h"
#include "support/testutil.h"
#include "support/xiso_builder.h"

namespace {

constexpr uint64_t MiB = 1 << 20;
constexpr uint64_t GiB = 1ull << 30;

// Pins a copy method for one test and restores the default afterwards.
struct PinMethod {
    explicit PinMethod(platform::CopyMethod m) { platform::setCopyMethod(m); }
    ~PinMethod() { platform::setCopyMethod(platform::CopyMethod::Auto); }
};

const char *methodName(platform::CopyMethod m) {
    switch (m) {
        case platform::CopyMethod::Auto:
            return "copy_file_range";
        case platform::CopyMethod::SendFile:
            return "sendfile";
        case platform::CopyMethod::Buffered:
            return "buffered";
    }
    return "?";
}
constexpr platform::CopyMethod kMethods[] = {platform::CopyMethod::Auto, platform::CopyMethod::SendFile,
                                             platform::CopyMethod::Buffered};

// A clock that moves on 200 ms at every look, so that every chunk is reported; plenty of space; and one
// file at a time, so that the reports come in a fixed order.
CopyHooks everyChunk(unsigned workers = 1) {
    auto t = std::make_shared<std::chrono::steady_clock::time_point>();
    CopyHooks h;
    h.workers = workers;
    h.now = [t] { return *t += std::chrono::milliseconds(200); };
    h.freeSpace = [](const std::string &) -> Result<uint64_t> { return 1ull << 50; };
    return h;
}

struct Recorder {
    std::vector<Progress> reports;
    ProgressFn fn() {
        return [this](const Progress &p) { reports.push_back(p); };
    }
};

// Every file below dir with its content ("rel" to bytes), each opened from the top one folder at a time
// (platform::Folder), so a tree deeper than a whole path may be is read too.
std::map<std::string, std::string> filesBelow(const std::string &dir) {
    std::map<std::string, std::string> out;
    auto root = platform::Folder::open(dir);
    EXPECT_TRUE(root) << dir;
    if (!root) return out;
    auto walked = platform::walkTree(dir, [&](const platform::TreeEntry &e) -> Result<bool> {
        if (e.info.isDir) return true;
        const size_t slash = e.rel.rfind('/');
        auto folder = root->openBelow(slash == std::string::npos ? "" : e.rel.substr(0, slash));
        if (!folder) return std::unexpected(folder.error());
        auto f = folder->openFile(e.name);
        if (!f) return std::unexpected(f.error());
        std::string data(size_t(e.info.size), '\0');
        auto n = f->readAt(data, 0);
        if (!n) return std::unexpected(n.error());
        data.resize(*n);
        out[e.rel] = data;
        return false;
    });
    EXPECT_TRUE(walked) << walked.error().message.size() << " bytes: " << walked.error().message;
    return out;
}

constexpr const char *kNoLinks =
    "this system made no symbolic link (Wine 8 reports success and creates nothing)";

}  // namespace

TEST(ExtractISO, WritesEveryGameFileAndReportsEachChunk) {
    TempDir t;
    std::string img = t / "disc.iso";
    const uint64_t big = 9 * MiB + 3;
    XisoBuilder(0x2080000)
        .file("a.txt", "hello")
        .generated("maps/big.bin", big, 42)
        .file("maps/empty.dat", "")
        .dir("media")
        .file("$SystemUpdate/su.bin", "update")
        .write(img);
    const uint64_t total = 5 + big;
    for (platform::CopyMethod m : kMethods) {
        SCOPED_TRACE(methodName(m));
        PinMethod pin(m);
        std::string dest = t / fmt::format("install-{}/game", int(m));
        CancelFlag cancel{0};
        Recorder rec;
        ASSERT_TRUE(ExtractISO(img, dest, cancel, rec.fn(), everyChunk()));
        EXPECT_EQ(listTree(dest),
                  (std::vector<std::string>{"a.txt", "maps/", "maps/big.bin", "maps/empty.dat"}));
        EXPECT_EQ(readText(dest + "/a.txt"), "hello");
        EXPECT_EQ(readText(dest + "/maps/big.bin"), generatedBytes(42, 0, big));
        EXPECT_EQ(readText(dest + "/maps/empty.dat"), "");

        ASSERT_GE(rec.reports.size(), 5u);
        for (const Progress &p : rec.reports) {
            EXPECT_EQ(p.Stage, "Extracting game files");
            EXPECT_FALSE(p.Done);
            EXPECT_EQ(p.Error, "");
        }
        EXPECT_EQ(rec.reports.front().Detail, "1 / 3  a.txt");
        EXPECT_DOUBLE_EQ(rec.reports.front().Percent, 500.0 / double(total));
        EXPECT_EQ(rec.reports.front().BytesDone, 5u);
        for (const Progress &p : rec.reports)
            EXPECT_EQ(p.BytesTotal, total);
        EXPECT_EQ(rec.reports.back().BytesDone, total);
        double last = 0;
        for (size_t i = 1; i + 1 < rec.reports.size(); ++i) {
            EXPECT_EQ(rec.reports[i].Detail, "2 / 3  maps/big.bin");
            EXPECT_GT(rec.reports[i].Percent, last);
            last = rec.reports[i].Percent;
        }
        EXPECT_DOUBLE_EQ(last, 100.0);
        EXPECT_EQ(rec.reports.back().Detail, "3 files, 0.01 GB");
        EXPECT_EQ(rec.reports.back().Percent, 100);
    }
}

TEST(ExtractISO, KeepsFilesOfTheRightSizeAndReplacesOthersThroughPart) {
    TempDir t;
    std::string img = t / "disc.iso";
    XisoBuilder(0).file("same.txt", "new!").generated("grown.bin", 6 * MiB, 1).file("z.txt", "z").write(img);
    std::string dest = t / "game";
    writeText(dest + "/same.txt", "old!");
    writeText(dest + "/grown.bin", "old content");

    CancelFlag cancel{0};
    Recorder rec;
    bool checked = false;
    auto fn = [&](const Progress &p) {
        rec.reports.push_back(p);
        if (p.Detail.find("grown.bin") != std::string::npos && !checked) {
            // While the new file is written, the final name still holds the old one.
            checked = true;
            EXPECT_EQ(readText(dest + "/grown.bin"), "old content");
            EXPECT_TRUE(platform::pathExists(dest + "/grown.bin.part"));
        }
    };
    ASSERT_TRUE(ExtractISO(img, dest, cancel, fn, everyChunk()));
    EXPECT_TRUE(checked);
    EXPECT_EQ(readText(dest + "/same.txt"), "old!");  // same size: left alone
    EXPECT_EQ(readText(dest + "/grown.bin"), generatedBytes(1, 0, 6 * MiB));
    EXPECT_FALSE(platform::pathExists(dest + "/grown.bin.part"));

    // A rerun writes nothing and sends only the final report, after asking for the full size plus 512 MiB.
    // The file is dated a day back: written anew, it would carry the time of the rerun.
    std::filesystem::last_write_time(dest + "/grown.bin",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
    const auto before = platform::modifiedTime(dest + "/grown.bin");
    ASSERT_TRUE(before);
    rec.reports.clear();
    std::vector<std::string> asked;
    CopyHooks hooks = everyChunk();
    const uint64_t need = 4 + 6 * MiB + 1 + 512 * MiB;
    hooks.freeSpace = [&](const std::string &p) -> Result<uint64_t> {
        asked.push_back(p);
        return need;
    };
    ASSERT_TRUE(ExtractISO(img, dest, cancel, rec.fn(), hooks));
    EXPECT_EQ(platform::modifiedTime(dest + "/grown.bin"), before);
    ASSERT_EQ(rec.reports.size(), 1u);
    EXPECT_EQ(rec.reports[0].Detail, "3 files, 0.01 GB");
    EXPECT_EQ(asked, std::vector<std::string>{t.path()});

    hooks.freeSpace = [&](const std::string &) -> Result<uint64_t> { return need - 1; };
    EXPECT_EQ(ExtractISO(img, dest, cancel, rec.fn(), hooks).error().message,
              "not enough free space: need 0.51 GB, 0.51 GB available on that drive");
}

// A cancel stops a copy inside a large file (a player will not wait for 4 GB to finish): the file being
// written is dropped, ".part" and all, and nothing after it starts.
TEST(ExtractISO, CancelStopsInsideALargeFile) {
    TempDir t;
    std::string img = t / "disc.iso";
    const uint64_t big = 4 * GiB - 1;  // the largest file a disc's directory can record
    XisoBuilder(0).hole("a/big.bin", big).file("b/next.txt", "next").write(img);
    std::string dest = t / "game";
    CancelFlag cancel{0};
    std::vector<Progress> reports;
    auto fn = [&](const Progress &p) {
        reports.push_back(p);
        cancel.store(1);  // at the first chunk of the large file
    };
    auto r = ExtractISO(img, dest, cancel, fn, everyChunk());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "cancelled");
    ASSERT_EQ(reports.size(), 1u) << "no chunk after the cancel";
    EXPECT_EQ(reports[0].BytesDone, 4 * MiB);
    EXPECT_EQ(reports[0].BytesTotal, big + 4);
    EXPECT_EQ(listTree(dest), (std::vector<std::string>{"a/"})) << "no big.bin, no big.bin.part";

    // A flag set before the start stops before the first file.
    std::string dest2 = t / "game2";
    EXPECT_EQ(ExtractISO(img, dest2, cancel, nullptr, everyChunk()).error().message, "cancelled");
    EXPECT_TRUE(listTree(dest2).empty());
}

TEST(ExtractISO, AnImageWithoutGameFilesNeedsOnlyTheMargin) {
    TempDir t;
    std::string img = t / "disc.iso";
    XisoBuilder(0).file("$systemupdate/a.bin", "a").dir("empty").write(img);
    std::string dest = t / "game";
    CancelFlag cancel{0};
    Recorder rec;
    CopyHooks hooks;
    hooks.freeSpace = [](const std::string &) -> Result<uint64_t> { return 512 * MiB; };
    ASSERT_TRUE(ExtractISO(img, dest, cancel, rec.fn(), hooks));
    ASSERT_EQ(rec.reports.size(), 1u);
    EXPECT_EQ(rec.reports[0].Detail, "0 files, 0.00 GB");
    EXPECT_EQ(rec.reports[0].Percent, 100);
    EXPECT_TRUE(listTree(dest).empty());

    hooks.freeSpace = [](const std::string &) -> Result<uint64_t> { return 512 * MiB - 1; };
    EXPECT_EQ(ExtractISO(img, dest, cancel, rec.fn(), hooks).error().message,
              "not enough free space: need 0.50 GB, 0.50 GB available on that drive");
    // An unknown answer skips the test.
    hooks.freeSpace = [](const std::string &p) -> Result<uint64_t> {
        return fail("statvfs {}: No such file or directory", p);
    };
    EXPECT_TRUE(ExtractISO(img, dest, cancel, rec.fn(), hooks));
}

TEST(ExtractISO, FreeSpaceMessageNamesNeedAndAvailable) {
    TempDir t;
    std::string img = t / "disc.iso";
    // 10.00 GiB of game files, left sparse in the image.
    XisoBuilder b(0);
    for (int i = 0; i < 4; ++i)
        b.hole(fmt::format("data/part{}.bin", i), 5 * GiB / 2);
    b.write(img);
    CancelFlag cancel{0};
    CopyHooks hooks;
    std::string asked;
    hooks.freeSpace = [&](const std::string &p) -> Result<uint64_t> {
        asked = p;
        return uint64_t(10.40 * double(GiB));
    };
    auto r = ExtractISO(img, t / "new/install/game", cancel, nullptr, hooks);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "not enough free space: need 10.50 GB, 10.40 GB available on that drive");
    EXPECT_EQ(asked, t / "new/install");
    EXPECT_FALSE(platform::pathExists(t / "new"));
}

TEST(ExtractISO, ReadAndWriteFailuresLeaveNoPartFile) {
    TempDir t;
    std::string img = t / "disc.iso";
    for (platform::CopyMethod m : kMethods) {
        SCOPED_TRACE(methodName(m));
        PinMethod pin(m);
        std::string dest = t / fmt::format("game{}", int(m));
        CancelFlag cancel{0};
        // The image loses its tail after it was opened and walked: b.bin ends early.
        XisoBuilder(0).file("a.txt", "first").generated("b.bin", 8 * MiB, 9).write(img);
        CopyHooks hooks = everyChunk();
        hooks.freeSpace = [&](const std::string &) -> Result<uint64_t> {
            resizeFile(img, 35 * 2048 + 5 * MiB);
            return 1ull << 50;
        };
        auto r = ExtractISO(img, dest, cancel, nullptr, hooks);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message,
                  "read failed at b.bin (damaged ISO?): read " + img + ": unexpected end of file");
        EXPECT_EQ(listTree(dest), std::vector<std::string>{"a.txt"});
    }
}

// A write that the system refuses (here: over the file size limit, as a full disk would).
TEST(ExtractISO, WriteFailuresLeaveNoPartFile) {
    if (!FileSizeLimit::supported())
        GTEST_SKIP() << "this system has no file size limit to make a write fail";
    TempDir t;
    std::string img = t / "disc.iso";
    XisoBuilder(0).file("a.txt", "first").generated("b.bin", 8 * MiB, 9).write(img);
    for (platform::CopyMethod m : kMethods) {
        SCOPED_TRACE(methodName(m));
        PinMethod pin(m);
        std::string dest = t / fmt::format("full{}", int(m));
        CancelFlag cancel{0};
        Status r;
        {
            FileSizeLimit limit(3 * MiB);
            r = ExtractISO(img, dest, cancel, nullptr, everyChunk());
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message,
                  "write failed (disk full?): write " + dest + "/b.bin.part: File too large");
        EXPECT_EQ(listTree(dest), std::vector<std::string>{"a.txt"});
    }
}

// Several files at once: the same tree and final report; percents that never go back; a cancel stops
// the files under way at their next chunk, a failure lets them finish, and neither leaves a ".part" behind.
TEST(ExtractISO, SeveralFilesAtOnce) {
    TempDir t;
    std::string img = t / "disc.iso";
    XisoBuilder b(0);
    std::vector<std::string> names;
    std::vector<uint64_t> sizes;
    for (int i = 0; i < 24; ++i) {
        names.push_back(fmt::format("d{}/f{:02}.bin", i % 3, i));
        sizes.push_back(i % 6 == 0 ? 5 * MiB + uint64_t(i) : 1000 + uint64_t(i) * 977);
        b.generated(names.back(), sizes.back(), uint32_t(i + 1));
    }
    b.write(img);
    auto checkFiles = [&](const std::string &dest) {
        size_t present = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            if (!platform::pathExists(dest + "/" + names[i])) continue;
            ++present;
            EXPECT_EQ(readText(dest + "/" + names[i]), generatedBytes(uint32_t(i + 1), 0, sizes[i]))
                << names[i];
        }
        for (const std::string &p : listTree(dest))
            EXPECT_FALSE(p.ends_with(".part")) << p;
        return present;
    };

    std::string dest = t / "game";
    CancelFlag cancel{0};
    Recorder rec;
    ASSERT_TRUE(ExtractISO(img, dest, cancel, rec.fn(), everyChunk(4)));
    EXPECT_EQ(checkFiles(dest), names.size());
    ASSERT_GE(rec.reports.size(), 2u);
    for (size_t i = 1; i < rec.reports.size(); ++i)
        EXPECT_GE(rec.reports[i].Percent, rec.reports[i - 1].Percent);
    EXPECT_EQ(rec.reports.back().Detail, "24 files, 0.02 GB");

    std::string stopped = t / "stopped";
    // The cancel comes with the report of a small file's only chunk, which that file then finishes; a
    // cancel at the first report of all could stop every file under way before its first chunk.
    auto cancelAfterASmallFile = [&](const Progress &p) {
        for (size_t i = 0; i < names.size(); ++i)
            if (sizes[i] < MiB && p.Detail.ends_with(names[i])) cancel.store(1);
    };
    auto r = ExtractISO(img, stopped, cancel, cancelAfterASmallFile, everyChunk(4));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "cancelled");
    size_t present = checkFiles(stopped);
    EXPECT_GE(present, 1u);
    EXPECT_LT(present, names.size());

    // The image loses its tail after the walk: every file past the cut fails, the earliest one answers.
    cancel.store(0);
    CopyHooks hooks = everyChunk(4);
    hooks.freeSpace = [&](const std::string &) -> Result<uint64_t> {
        resizeFile(img, 12 * MiB);
        return 1ull << 50;
    };
    std::string damaged = t / "damaged";
    r = ExtractISO(img, damaged, cancel, nullptr, hooks);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("read failed at d0/f12.bin (damaged ISO?)"))
        << r.error().message;
    EXPECT_FALSE(platform::pathExists(damaged + "/d0/f12.bin"));
    checkFiles(damaged);
}

TEST(ExtractISO, OpenAndWalkErrorsPassThrough) {
    TempDir t;
    CancelFlag cancel{0};
    EXPECT_TRUE(systemMessage(ExtractISO(t / "none.iso", t / "game", cancel, nullptr).error().message,
                              "open " + (t / "none.iso"), SystemFault::NotFound));
    std::string img = t / "disc.iso";
    XisoBuilder(0).file("d/x", "x").pastEnd("d").write(img);
    EXPECT_EQ(ExtractISO(img, t / "game", cancel, nullptr).error().message,
              "directory \"d\" points past end of image (truncated or corrupt ISO)");
    XisoBuilder(0).file("x", "x").file("y", "y").pastEnd("y").write(img);
    EXPECT_EQ(ExtractISO(img, t / "game", cancel, nullptr, everyChunk()).error().message,
              "y points past end of image (truncated ISO)");
    EXPECT_FALSE(platform::pathExists(t / "game/y.part"));
    writeText(t / "file", "x");
    EXPECT_TRUE(systemMessage(ExtractISO(img, t / "file/game", cancel, nullptr, everyChunk()).error().message,
                              "cannot create " + (t / "file/game") + ": mkdir " + (t / "file"),
                              SystemFault::NotAFolder));
}

TEST(CopyTree, CopiesRegularFilesWithRelativePaths) {
    TempDir t;
    std::string src = t / "src";
    writeText(src + "/default.xex", "xex");
    writeText(src + "/bin/engine_360.dll", std::string(3000, 'e'));
    writeText(src + "/marrowfall/cfg/a.cfg", "a");
    ASSERT_TRUE(platform::createDirs(src + "/empty/deeper"));
    std::string dest = t / "out/game";
    CancelFlag cancel{0};
    Recorder rec;
    std::string asked;
    CopyHooks hooks = everyChunk();
    hooks.freeSpace = [&](const std::string &p) -> Result<uint64_t> {
        asked = p;
        return 3004;
    };
    ASSERT_TRUE(copyTree(src, dest, cancel, rec.fn(), hooks));
    EXPECT_EQ(asked, t / "out");
    EXPECT_EQ(listTree(dest),
              (std::vector<std::string>{"bin/", "bin/engine_360.dll", "default.xex", "marrowfall/",
                                        "marrowfall/cfg/", "marrowfall/cfg/a.cfg"}));
    EXPECT_EQ(readText(dest + "/bin/engine_360.dll"), std::string(3000, 'e'));
    std::vector<std::pair<std::string, double>> got;
    for (auto &p : rec.reports) {
        EXPECT_EQ(p.Stage, "Copying game files");
        got.push_back({p.Detail, p.Percent});
    }
    EXPECT_EQ(got,
              (std::vector<std::pair<std::string, double>>{{"1 / 3  bin/engine_360.dll", 300000.0 / 3004},
                                                           {"2 / 3  default.xex", 300300.0 / 3004},
                                                           {"3 / 3  marrowfall/cfg/a.cfg", 100}}));

    // A rerun keeps files of the same size, whatever their content; another size is copied again.
    writeText(dest + "/default.xex", "XEX");
    writeText(dest + "/marrowfall/cfg/a.cfg", "longer");
    rec.reports.clear();
    ASSERT_TRUE(copyTree(src, dest, cancel, rec.fn(), hooks));
    EXPECT_EQ(readText(dest + "/default.xex"), "XEX");
    EXPECT_EQ(readText(dest + "/marrowfall/cfg/a.cfg"), "a");
    ASSERT_EQ(rec.reports.size(), 1u);
    EXPECT_EQ(rec.reports[0].Detail, "3 / 3  marrowfall/cfg/a.cfg");

    hooks.freeSpace = [](const std::string &) -> Result<uint64_t> { return 3003; };
    EXPECT_EQ(copyTree(src, dest, cancel, rec.fn(), hooks).error().message,
              "not enough free space: need 0.00 GB");
}

// A link to a file is copied as the file; a link to a folder is not entered, and what is neither file nor
// folder (a pipe, which would block the copy) is skipped.
TEST(CopyTree, FollowsLinksToFilesOnly) {
    TempDir t;
    std::string src = t / "src";
    writeText(src + "/default.xex", "xex");
    writeText(src + "/sub/a.cfg", "a");
    if (!makeSymlink(src + "/default.xex", src + "/link.xex") || !makeSymlink(src, src + "/sub/loop"))
        GTEST_SKIP() << kNoLinks;
    (void)makeFifo(src + "/pipe");  // none on Windows; skipped alike where there is one
    std::string dest = t / "game";
    CancelFlag cancel{0};
    Recorder rec;
    ASSERT_TRUE(copyTree(src, dest, cancel, rec.fn(), everyChunk()));
    EXPECT_EQ(listTree(dest), (std::vector<std::string>{"default.xex", "link.xex", "sub/", "sub/a.cfg"}));
    EXPECT_EQ(readText(dest + "/link.xex"), "xex");
    std::vector<std::pair<std::string, double>> got;
    for (auto &p : rec.reports)
        got.push_back({p.Detail, p.Percent});
    EXPECT_EQ(got, (std::vector<std::pair<std::string, double>>{{"1 / 3  default.xex", 300.0 / 7},
                                                                {"2 / 3  link.xex", 600.0 / 7},
                                                                {"3 / 3  sub/a.cfg", 100}}));
}

TEST(CopyTree, EmptyFoldersMissingSourcesCancelAndSpace) {
    TempDir t;
    CancelFlag cancel{0};
    Recorder rec;
    ASSERT_TRUE(platform::createDirs(t / "src/a/b"));
    ASSERT_TRUE(platform::createDirs(t / "src/c"));
    ASSERT_TRUE(copyTree(t / "src", t / "dest", cancel, rec.fn(), everyChunk()));
    EXPECT_TRUE(rec.reports.empty());
    EXPECT_FALSE(platform::pathExists(t / "dest"));

    EXPECT_TRUE(systemMessage(copyTree(t / "none", t / "dest", cancel, rec.fn()).error().message,
                              "stat " + (t / "none"), SystemFault::NotFound));

    writeText(t / "src/c/x.bin", "x");
    cancel.store(1);
    EXPECT_EQ(copyTree(t / "src", t / "dest", cancel, rec.fn()).error().message, "cancelled");
    EXPECT_FALSE(platform::pathExists(t / "dest"));
    cancel.store(0);

    // 10.00 GiB of sparse source files.
    for (int i = 0; i < 4; ++i) {
        std::string p = t / fmt::format("big/part{}.bin", i);
        writeText(p, "");
        resizeFile(p, 5 * GiB / 2);
    }
    CopyHooks hooks;
    hooks.freeSpace = [](const std::string &) -> Result<uint64_t> { return 10 * GiB - 1; };
    EXPECT_EQ(copyTree(t / "big", t / "dest", cancel, rec.fn(), hooks).error().message,
              "not enough free space: need 10.00 GB");
}

// The same for a folder copy, cancelled from another thread while a 4 GiB file streams at full speed, as
// the page's Cancel does; the time from the cancel to the end is recorded (cancel_latency_ms).
TEST(CopyTree, CancelStopsInsideALargeFile) {
    TempDir t;
    writeText(t / "src/a.txt", "a");
    writeText(t / "src/big.bin", "");
    resizeFile(t / "src/big.bin", 4 * GiB);  // sparse: nothing is written
    CancelFlag cancel{0};
    CopyHooks hooks;
    hooks.workers = 1;
    hooks.freeSpace = [](const std::string &) -> Result<uint64_t> { return 1ull << 50; };
    Result<void> r;
    std::thread copy([&] { r = copyTree(t / "src", t / "dest", cancel, nullptr, hooks); });
    const std::string part = t / "dest/big.bin.part";
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(platform::statPath(part) && platform::statPath(part)->size > 0) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto cancelledAt = std::chrono::steady_clock::now();
    cancel.store(1);
    copy.join();
    const auto latency = std::chrono::steady_clock::now() - cancelledAt;
    ::testing::Test::RecordProperty(
        "cancel_latency_ms", int(std::chrono::duration_cast<std::chrono::milliseconds>(latency).count()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "cancelled");
    EXPECT_EQ(listFiles(t / "dest"), std::vector<std::string>{"a.txt"}) << "no big.bin, no big.bin.part";
}

TEST(CopyFile, ReplacesTheDestinationThroughPart) {
    TempDir t;
    for (platform::CopyMethod m : kMethods) {
        SCOPED_TRACE(methodName(m));
        PinMethod pin(m);
        std::string src = t / "src.bin", dest = t / "dest.bin";
        std::string data = generatedBytes(3, 0, 5 * MiB + 17);
        writeText(src, data);
        writeText(dest, "old");
        ASSERT_TRUE(copyFile(src, dest));
        EXPECT_EQ(readText(dest), data);
        EXPECT_FALSE(platform::pathExists(dest + ".part"));

        // A folder as the source leaves the destination as it was and no ".part" (Linux opens it and
        // refuses the read, Windows refuses the open); a ".part" left by an earlier run is truncated.
        auto r = copyFile(t.path(), dest);
        ASSERT_FALSE(r);
        EXPECT_TRUE(systemMessage(r.error().message,
                                  (kNativePathStyle == PathStyle::Posix ? "read " : "open ") + t.path(),
                                  SystemFault::IsAFolder));
        EXPECT_EQ(readText(dest), data);
        EXPECT_FALSE(platform::pathExists(dest + ".part"));
        writeText(dest + ".part", std::string(10 * MiB, 'p'));
        writeText(src, "short");
        ASSERT_TRUE(copyFile(src, dest));
        EXPECT_EQ(readText(dest), "short");
        EXPECT_FALSE(platform::pathExists(dest + ".part"));

        // Files the kernel copy sees as empty (Linux's own) are still copied whole.
        if (kNativePathStyle == PathStyle::Posix) {
            ASSERT_TRUE(copyFile("/proc/version", dest));
            EXPECT_EQ(readText(dest), readText("/proc/version"));
        }
    }
    EXPECT_TRUE(systemMessage(copyFile(t / "none", t / "x").error().message, "open " + (t / "none"),
                              SystemFault::NotFound));
    EXPECT_FALSE(platform::pathExists(t / "x.part"));
}

TEST(FreeBytes, AsksTheNearestExistingFolder) {
    TempDir t;
    auto here = platform::volumeFreeBytes(t.path());
    auto deep = freeBytes(t / "not/there/yet");
    ASSERT_TRUE(here && deep) << (deep ? "" : deep.error().message);
    EXPECT_NEAR(double(*deep), double(*here), double(256 * MiB));
    EXPECT_TRUE(freeBytes("relative/missing"));
    EXPECT_FALSE(freeBytes(""));
    EXPECT_FALSE(freeBytes(std::string("/tmp/a\0b", 8)));
}

TEST(CopyTree, RefusesToCopyIntoItselfHoweverThePathsAreSpelled) {
    TempDir t;
    std::string src = t / "src";
    writeText(src + "/default.xex", "xex");
    writeText(t / "install/game/sub/own.txt", "own");
    CancelFlag cancel{0};
    struct Case {
        std::string from, to, message;
    };
    auto refuses = [&](const std::vector<Case> &cases) {
        for (const auto &[from, to, message] : cases) {
            SCOPED_TRACE(from + " -> " + to);
            auto s = copyTree(from, to, cancel, nullptr);
            ASSERT_FALSE(s);
            EXPECT_EQ(s.error().message, message);
        }
        // Nothing was made or copied anywhere.
        EXPECT_EQ(listTree(src), std::vector<std::string>{"default.xex"});
        EXPECT_EQ(listTree(t / "install"),
                  (std::vector<std::string>{"game/", "game/sub/", "game/sub/own.txt"}));
    };
    refuses({
        Case{src, src + "/MRF PC Port/game",
             "cannot copy " + src + " into " + src +
                 "/MRF PC Port/game: the target folder is inside the folder being copied"},
        Case{src, src + "/./x/../game",
             "cannot copy " + src + " into " + src +
                 "/./x/../game: the target folder is inside the folder being copied"},
        Case{t / "install/game", t / "install/game/sub",
             "cannot copy " + (t / "install/game") + " into " + (t / "install/game/sub") +
                 ": the target folder is inside the folder being copied"},
        Case{t / "install/game/sub", t / "install",
             "cannot copy " + (t / "install/game/sub") + " into " + (t / "install") +
                 ": the folder being copied is inside the target folder"},
    });
    if (!makeSymlink(src, t / "link")) GTEST_SKIP() << kNoLinks;
    refuses({
        Case{src, t / "link/./x/../game",
             "cannot copy " + src + " into " + (t / "link/./x/../game") +
                 ": the target folder is inside the folder being copied"},
        Case{t / "link", src,
             "cannot copy " + (t / "link") + " into " + src +
                 ": the target folder is inside the folder being copied"},
    });
}

TEST(ExtractISO, RefusesAnImageInsideTheTargetFolder) {
    TempDir t;
    std::string game = t / "MRF PC Port/game";
    std::string img = game + "/marrowfall.iso";
    ASSERT_TRUE(platform::createDirs(game));
    XisoBuilder().file("default.xex", "xex").write(img);
    CancelFlag cancel{0};
    auto s = ExtractISO(img, game, cancel, nullptr);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message,
              "cannot extract " + img + " into " + game + ": the disc image is inside the target folder");

    if (!makeSymlink(t / "MRF PC Port", t / "link")) GTEST_SKIP() << kNoLinks;
    s = ExtractISO(t / "link/game/marrowfall.iso", game, cancel, nullptr);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "cannot extract " + (t / "link/game/marrowfall.iso") + " into " + game +
                                     ": the disc image is inside the target folder");
    EXPECT_EQ(listTree(game), std::vector<std::string>{"marrowfall.iso"});
}

// A name as long as XDVDFS and the Linux file systems allow (255 bytes: its "NAME.part" would not fit)
// and a path longer than the system takes whole (4,096 bytes) are extracted and copied whole: folders
// are made and files opened relative to their parent, and the temporary name always fits.
TEST(ExtractISO, LongestNamesAndPathsLongerThanTheSystemTakesWhole) {
    TempDir t;
    const std::string longName = std::string(251, 'n') + ".bin";
    ASSERT_EQ(longName.size(), 255u);
    std::string deep;
    for (int i = 0; i < 25; ++i)
        deep += std::string(199, char('a' + i)) + "/";
    deep += longName;
    ASSERT_GT(deep.size(), 5000u);
    std::map<std::string, std::string> want{{longName, "top"},
                                            {"media/" + longName, std::string(70000, 'm')}};
    // Wine hands every path to Linux whole, so there a path is limited to Linux's 4,096 bytes.
    const bool deepToo = !underWine();
    if (deepToo) want[deep] = "deep";
    XisoBuilder b;
    for (const auto &[path, data] : want)
        b.file(path, data);
    b.write(t / "long.iso");

    CancelFlag cancel{0};
    std::string game = t / "game";
    for (int run = 1; run <= 2; ++run) {  // the second run keeps every file
        SCOPED_TRACE(run);
        auto s = ExtractISO(t / "long.iso", game, cancel, nullptr, everyChunk(2));
        ASSERT_TRUE(s) << s.error().message;
        EXPECT_EQ(filesBelow(game), want);
    }
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        auto s = copyTree(game, t / "copy", cancel, nullptr, everyChunk(2));
        ASSERT_TRUE(s) << s.error().message;
        EXPECT_EQ(filesBelow(t / "copy"), want);
    }
    // The temporary name of a 255-byte name: its start, a digest and ".part", in 255 bytes; a write
    // that does not finish leaves nothing.
    ASSERT_TRUE(platform::createDirs(t / "part"));
    {
        auto part = platform::PartFile::create(t / "part" + "/" + longName);
        ASSERT_TRUE(part) << part.error().message;
        auto names = platform::listFolder(t / "part");
        ASSERT_EQ(names->size(), 1u);
        EXPECT_EQ(names->front().size(), 255u);
        EXPECT_TRUE(names->front().starts_with(std::string(233, 'n') + "~")) << names->front();
        EXPECT_TRUE(names->front().ends_with(".part")) << names->front();
        EXPECT_EQ(names->front(), platform::partName(longName)) << "the same name on every run";
    }
    EXPECT_EQ(platform::listFolder(t / "part")->size(), 0u);
    EXPECT_EQ(platform::partName("a.bin"), "a.bin.part");
    // TempDir's clean-up reads whole paths; the deep trees go one folder at a time.
    EXPECT_TRUE(platform::emptyFolder(t.path()));
    if (!deepToo) GTEST_SKIP() << "the path longer than 4,096 bytes: Wine hands every path to Linux whole";
}
