/*
 * Tests that a disc image or an extracted folder is recognised as Marrowfall, or refused with an
 * exact message. Images are built under a temporary folder, often by overwriting one path, and
 * handed to InspectISO; XexTitleID is fed bytes or a read function directly; ValidateGameFolder
 * and the path lookups run on real folders. Refusals are compared as whole messages, so new
 * wording in the tested code breaks them. The names that differ only in letter case need a
 * case-sensitive file system, and counting descriptors needs /proc.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "base/format.h"
#include "disc/identify.h"
#include "disc/xex.h"
#include "disc/xiso.h"
#include "support/testutil.h"
#include "support/xex_builder.h"
#include "support/xiso_builder.h"

namespace {

// Adds the six files InspectISO requires, with the caller's bytes as default.xex, so that a bad
// executable is the one thing left to refuse. The padding reaches the smallest accepted size; one
// byte less is refused as too small.
XisoBuilder withRequired(XisoBuilder &&b, std::string xex) {
    b.file("default.xex", std::move(xex))
        .file("bin/engine_360.dll", "e")
        .file("bin/tier0_360.dll", "t")
        .file("marrowfall/bin/client_360.dll", "c")
        .file("marrowfall/bin/server_360.dll", "s")
        .file("marrowfall/zip0.360.zip", "z")
        .padTo(67108864);
    return std::move(b);
}

// Reading /proc/self/fd opens a descriptor too. It is in the count on both sides of a comparison
// and cancels out, so compare two results instead of relying on one.
size_t openDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] auto &e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

}  // namespace

TEST(InspectISO, DescribesAGoodImageAtEachBase) {
    TempDir t;
    std::string img = t / "Marrowfall (USA).iso";
    for (int64_t base : kXisoPartitionBases) {
        SCOPED_TRACE(hex0x(uint64_t(base)));
        XisoBuilder b = gameImage(base);
        // Adds two game files and one update file to the seven files of gameImage. The count below
        // is then 7 + 2 = 9; a 10 would mean the update folder was counted.
        b.generated("marrowfall/zip1.360.zip", 3u << 20, 1)
            .file("$SystemUpdate/su20076000_00000000", std::string(5000, 'u'))
            .file("media/intro.bik", std::string(1000, 'b'));
        b.write(img);
        auto info = InspectISO(img);
        ASSERT_TRUE(info) << info.error().message;
        EXPECT_EQ(info->Path, img);
        EXPECT_EQ(info->SizeGB, gigabytes(b.imageSize()));
        EXPECT_EQ(info->Files, 9);  // six required, gameinfo.xtx, zip1, intro; not the system update
        EXPECT_EQ(info->TotalGB, "0.00 GB");
        EXPECT_EQ(info->TitleID, "454108D4");
        EXPECT_EQ(info->Partition, hex0x(uint64_t(base)));
    }
    EXPECT_EQ(isoInfoJson({"/g/x.iso", "7.30 GB", 12, "6.90 GB", "454108D4", "0xFD90000"}).dump(),
              R"({"path":"/g/x.iso","size_gb":"7.30 GB","files":12,"total_gb":"6.90 GB",)"
              R"("title_id":"454108D4","partition":"0xFD90000"})");
}

// Makes the update folder large enough to show in the total: 10 MiB is about 0.0098 of 2^30 bytes
// and 30 MiB about 0.029, so adding the 20 MiB below $systemupdate would change the second
// decimal.
TEST(InspectISO, CountsGigabytesOfGameFilesOnly) {
    TempDir t;
    std::string img = t / "disc.iso";
    XisoBuilder b = gameImage(0);
    b.generated("a/big.bin", 10u << 20, 3).generated("$systemupdate/su.bin", 20u << 20, 4);
    b.write(img);
    auto info = InspectISO(img);
    ASSERT_TRUE(info) << info.error().message;
    uint64_t required = buildXex().size() + 6 + 5 + 6 + 6 + 4 + gameInfoText().size();
    EXPECT_EQ(info->Files, 8);
    EXPECT_EQ(info->TotalGB, gigabytes((10u << 20) + required));
}

// The rows share one image path and run in turn in the loop at the end, so a maker that needs an
// image must write it itself and not count on what an earlier row left there.
TEST(InspectISO, RefusesWhatIsNotMarrowfall) {
    TempDir t;
    std::string img = t / "disc.iso";
    const std::string advice =
        ". Make sure this is a 1:1 Xbox 360 disc image (.iso), not a PC/PS3 image or a compressed archive";
    struct Case {
        const char *what;
        std::function<std::string()> make;  // returns the path to inspect
        std::string want;
    };
    std::vector<Case> cases = {
        {"blank path", [] { return std::string(" \t "); }, "no ISO selected"},
        {"missing file", [&] { return t / "gone.iso"; },
         "the ISO file no longer exists: " + (t / "gone.iso")},
        {"a path under a regular file",
         [&] {
             // A regular file in place of a folder makes stat fail with ENOTDIR, not ENOENT, so
             // the system's error text is expected instead of the message for a file that is gone.
             writeText(img, "");
             return img + "/x.iso";
         },
         "cannot read the ISO: stat " + img + "/x.iso: Not a directory"},
        {"folder", [&] { return t.path(); },
         "that is a folder, not an .iso file (choose \"Extracted folder\" instead)"},
        {"one byte too small",
         [&] {
             // Cuts a valid image to one byte below the minimum. It still holds a volume, so the
             // refusal is about size; the next two rows are smaller still but hold none, and are
             // refused for that instead.
             gameImage(0).write(img);
             EXPECT_EQ(::truncate(img.c_str(), 67108863), 0);
             return img;
         },
         "the file is too small to be a game disc (0.06 GB)"},
        // A small file that holds no disc at all is named for what it is, not for its size.
        {"empty file",
         [&] {
             writeText(img, "");
             return img;
         },
         "disc.iso is not an Xbox 360 disc image"},
        {"a small file of something else",
         [&] {
             writeText(img, std::string(100000, 'x'));
             return img;
         },
         "disc.iso is not an Xbox 360 disc image"},
        {"no file system",
         [&] {
             writeText(img, "");
             EXPECT_EQ(::truncate(img.c_str(), 67108864), 0);
             return img;
         },
         "not an Xbox 360 disc image (no XDVDFS volume found)" + advice},
        {"damaged tree",
         [&] {
             // m1.bsp creates the folder whose table is then pointed out of the image.
             // zip0.360.zip sorts after maps and is not reached, yet the answer has to be the
             // damage, not a missing file.
             gameImage(0).file("marrowfall/maps/m1.bsp", "m").pastEnd("marrowfall/maps").write(img);
             return img;
         },
         "the disc image is damaged: directory \"marrowfall/maps\" points past end of image (truncated or "
         "corrupt "
         "ISO)"},
        {"folders sharing tables in a sparse image of gigabytes",
         [&] {
             writeSharedTableImage(img, 8ull << 30);
             return img;
         },
         "the disc image is damaged: directory \"a\" overlaps other directories (corrupt image?)"},
        {"no default.xex",
         [&] {
             XisoBuilder(0).file("bin/engine_360.dll", "e").padTo(67108864).write(img);
             return img;
         },
         "this disc does not contain default.xex - it is not Marrowfall (Xbox 360)"},
        {"no server library",
         [&] {
             XisoBuilder(0)
                 .file("default.xex", buildXex())
                 .file("bin/engine_360.dll", "e")
                 .file("bin/tier0_360.dll", "t")
                 .file("marrowfall/bin/client_360.dll", "c")
                 .file("marrowfall/zip0.360.zip", "z")
                 .padTo(67108864)
                 .write(img);
             return img;
         },
         "this disc does not contain marrowfall/bin/server_360.dll - it is not Marrowfall (Xbox 360)"},
        {"another game",
         [&] {
             gameImage(0x2080000, 0x4D5307E6).write(img);
             return img;
         },
         "this is a different Xbox 360 game (title ID 4D5307E6); Marrowfall is 454108D4"},
        {"default.xex not an executable",
         [&] {
             withRequired(XisoBuilder(0), "MZ not an xex").write(img);
             return img;
         },
         "default.xex is not an XEX2 executable"},
        {"default.xex past the end",
         [&] {
             // The directory entry stays readable while its data lies out of range, so the file is
             // found and the failure comes when its contents are opened.
             gameImage(0).pastEnd("default.xex").write(img);
             return img;
         },
         "default.xex points past end of image (truncated ISO)"},
    };
    // Taken before the first maker runs and compared after the loop, so a refusal that leaves the
    // image open fails the test even when its message is right.
    const size_t fdsBefore = openDescriptors();
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = c.make();
        auto info = InspectISO(path);
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error().message, c.want);
    }
    EXPECT_EQ(openDescriptors(), fdsBefore);
}

// This image has no gameinfo.xtx and is accepted with 6 files, so that file is not required. Its
// 67,108,864 bytes are 0.0625 of 2^30, shown as 0.06 GB.
TEST(InspectISO, AcceptsOtherLetterCaseAndTheSmallestSize) {
    TempDir t;
    std::string img = t / "disc.iso";
    XisoBuilder(0)
        .file("DEFAULT.XEX", buildXex())
        .file("BIN/Engine_360.DLL", "e")
        .file("Bin/Tier0_360.dll", "t")
        .file("Marrowfall/Bin/Client_360.dll", "c")
        .file("MARROWFALL/BIN/SERVER_360.DLL", "s")
        .file("marrowfall/ZIP0.360.ZIP", "z")
        .padTo(67108864)
        .write(img);
    auto info = InspectISO(img);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->SizeGB, "0.06 GB");
    EXPECT_EQ(info->Files, 6);
}

TEST(XexTitleID, ReadsTheExecutionInfoWithinTheFirst16KiB) {
    struct Case {
        const char *what;
        std::string bytes;
        std::string want;  // the title ID in "%08X", or the error
    };
    // After the 24-byte header the window has room for (16,384 - 24) / 8 = 2,045 list entries,
    // fewer than the 2,100 here. fileSize exceeds the list's 16,824 bytes, so the window stops the
    // search and not the end of the file.
    XexHeader farList;
    farList.keysBefore.assign(2100, 0x00010100);  // 24 + 8 * 2100 bytes: past the first 16,384
    farList.withExecutionInfo = false;
    farList.fileSize = 20000;
    // The same list, now with the key at its end. The record offset, 64, is inside the window,
    // which leaves the key's position as the reason for the miss.
    XexHeader lateKey = farList;
    lateKey.withExecutionInfo = true;
    lateKey.executionInfoOffset = 64;
    // Eight bytes times this count does not fit in 32 bits, so the search has to be bounded by the
    // bytes at hand and not by the count.
    XexHeader countTooLarge;
    countTooLarge.withExecutionInfo = false;
    countTooLarge.countOverride = 0xFFFFFFFF;
    // A record at 16,368 has 16 bytes left before 16,384 and is accepted; at 16,370 it has 14 and
    // is out of range. The same error is expected when the file ends at 3,000, before a record at
    // 4,000.
    for (auto &[what, bytes, want] : std::vector<Case>{
             {"marrowfall", buildXex(), "454108D4"},
             {"other game, record far in", buildXex({.titleId = 0x4D5307E6, .executionInfoOffset = 16368}),
              "4D5307E6"},
             {"record at 16,370", buildXex({.executionInfoOffset = 16370, .fileSize = 16384}),
              "XEX execution info out of range"},
             {"record beyond a short file",
              buildXex({.executionInfoOffset = 4000, .fileSize = 0}).substr(0, 3000),
              "XEX execution info out of range"},
             {"list runs past 16 KiB", buildXex(farList), "XEX has no execution info"},
             {"key listed beyond 16 KiB", buildXex(lateKey), "XEX has no execution info"},
             {"count larger than the file", buildXex(countTooLarge), "XEX has no execution info"},
             {"23 bytes", buildXex().substr(0, 23), "default.xex is not an XEX2 executable"},
             {"empty", "", "default.xex is not an XEX2 executable"},
             {"PE file", "MZ" + std::string(100, '\0'), "default.xex is not an XEX2 executable"},
             {"XEX1", "XEX1" + buildXex().substr(4), "default.xex is not an XEX2 executable"},
         }) {
        SCOPED_TRACE(what);
        auto id = XexTitleID(std::string_view(bytes));
        EXPECT_EQ(id ? hex8(*id) : id.error().message, want);
    }
}

TEST(XexTitleID, PassesReadErrorsAndShortReadsThrough) {
    std::string bytes = buildXex();
    size_t at = 0;
    // A source that delivers 7 bytes at a time.
    auto trickle = [&](std::span<char> b) -> Result<size_t> {
        // Returns 0 once everything is delivered, which marks the end. Code that took the first
        // short read for the whole file would see 7 of the 24 header bytes and refuse a good
        // executable. The position moves with each call, so the lambda serves one lookup.
        size_t n = std::min({b.size(), size_t(7), bytes.size() - at});
        std::memcpy(b.data(), bytes.data() + at, n);
        at += n;
        return n;
    };
    EXPECT_EQ(XexTitleID(trickle).value(), kMarrowfallTitleID);
    auto broken = [](std::span<char>) -> Result<size_t> {
        return fail("read /x/default.xex: Input/output error");
    };
    EXPECT_EQ(XexTitleID(broken).error().message, "read /x/default.xex: Input/output error");
}

TEST(ValidateGameFolder, ChecksFilesInAnyLetterCaseAndTheTitleID) {
    TempDir t;
    std::string dir = t / "game";
    writeGameFolder(dir);
    EXPECT_TRUE(ValidateGameFolder(dir));
    EXPECT_TRUE(ValidateGameFolder(dir + "/"));

    // The content folder and its archive in capitals, as a case-insensitive copy may store them.
    ASSERT_EQ(::rename((dir + "/marrowfall").c_str(), (dir + "/MARROWFALL").c_str()), 0);
    // Goes through the capital spelling of the folder, which exists only after the rename above.
    ASSERT_EQ(
        ::rename((dir + "/MARROWFALL/zip0.360.zip").c_str(), (dir + "/MARROWFALL/ZIP0.360.ZIP").c_str()), 0);
    EXPECT_TRUE(ValidateGameFolder(dir));
    // default.xex in capitals is found and read too.
    ASSERT_EQ(::rename((dir + "/default.xex").c_str(), (dir + "/Default.XEX").c_str()), 0);
    EXPECT_TRUE(ValidateGameFolder(dir));

    ASSERT_EQ(::unlink((dir + "/bin/tier0_360.dll").c_str()), 0);
    EXPECT_EQ(ValidateGameFolder(dir).error().message, "missing bin/tier0_360.dll in " + dir);
    // A folder that does not exist gets no message of its own: it reads as lacking default.xex.
    EXPECT_EQ(ValidateGameFolder(t / "nothing").error().message, "missing default.xex in " + (t / "nothing"));

    std::string other = t / "other";
    writeGameFolder(other, 0x4D5307E6);
    EXPECT_EQ(ValidateGameFolder(other).error().message,
              "default.xex is a different game (title ID 4D5307E6)");
    writeText(other + "/default.xex", "XEX");
    EXPECT_EQ(ValidateGameFolder(other).error().message, "default.xex is not an XEX2 executable");
}

// resolveFold returns the path as spelled on disk, or an empty string when a component is not
// found. Simple folding maps one character to one: Ä matches ä, but ß cannot match SS. A parent
// step is not followed, even where it leads back to a folder that exists.
TEST(ResolveFold, MatchesEachComponentWithoutLetterCase) {
    TempDir t;
    writeText(t / "Marrowfall/Bin/Client_360.dll", "c");
    writeText(t / "Straße/ÄPFEL.txt", "a");
    writeText(t / "K/x", "k");
    struct Case {
        const char *rel;
        bool want;
    };
    for (auto [rel, want] : std::initializer_list<Case>{{"marrowfall/bin/client_360.dll", true},
                                                        {"MARROWFALL/BIN", true},
                                                        {"marrowfall", true},
                                                        {"straße/äpfel.TXT", true},
                                                        {"STRASSE/äpfel.txt", false},  // simple folding only
                                                        {"\u212A/x", true},  // Kelvin sign folds to k
                                                        {"marrowfall/bin/server_360.dll", false},
                                                        {"marrowfall/../Marrowfall", false},
                                                        {"", false}}) {
        SCOPED_TRACE(rel);
        EXPECT_EQ(!platform::resolveFold(t.path(), rel).empty(), want);
    }
    EXPECT_EQ(platform::resolveFold(t / "missing", "x"), "");

    // The first name in ascending order wins when several fold to the same name.
    writeText(t / "dup/ABC", "1");
    // Abc equals neither name exactly, so order decides: A is 0x41 and a is 0x61, which puts ABC
    // first, however the folder happens to list them.
    writeText(t / "dup/abc", "2");
    EXPECT_EQ(platform::resolveFold(t / "dup", "Abc"), t / "dup/ABC");
    // The exact spelling wins over an earlier name that only folds to it.
    EXPECT_EQ(platform::resolveFold(t / "dup", "abc"), t / "dup/abc");

    // A path yet to be made keeps the spelling on disk for the part that exists.
    struct Made {
        // Unlike resolveFold, foldedPath also answers for paths that are absent. MARROWFALL exists
        // and takes its spelling from disk, while logs/crash.txt does not and stays as asked for.
        const char *rel;
        std::string want;
    };
    for (const auto &[rel, want] :
         {Made{"marrowfall/bin/new.txt", t / "Marrowfall/Bin/new.txt"},
          Made{"MARROWFALL/logs/crash.txt", t / "Marrowfall/logs/crash.txt"}, Made{"none/x", t / "none/x"}}) {
        SCOPED_TRACE(rel);
        EXPECT_EQ(platform::foldedPath(t.path(), rel), want);
    }
}
