/*
 * Checks the lexical path helpers, the text and number formatting, the progress reports and the
 * file calls of the platform layer on Linux. The formatting and path tests are mostly tables of
 * input and expected text, each row traced so that a failure names it. The progress test runs on a
 * clock moved by hand, so its rates are exact and it does not sleep. The file tests work on the
 * real file system, each in its own temporary folder, and share no state.
 */
#include <sys/stat.h>

#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "base/format.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/progress.h"
#include "platform/platform.h"
#include "support/testutil.h"

// The calls pass no style, so these rows also pin the default one.
TEST(Paths, CleanAndJoinStayLexical) {
    struct Case {
        const char *in, *want;
    };
    for (auto [in, want] : std::initializer_list<Case>{{"", "."},
                                                       {"a//b/./c/", "a/b/c"},
                                                       {"a/../b", "b"},
                                                       {"../x", "../x"},
                                                       {"a/../../x", "../x"},
                                                       {"/../x", "/x"},
                                                       {"/", "/"}}) {
        SCOPED_TRACE(in);
        EXPECT_EQ(cleanPath(in), want);
    }
    EXPECT_EQ(joinPath("/games/mod", "/etc/passwd"), "/games/mod/etc/passwd");
    // The joined path is cleaned as a whole, so its ".." can climb out of the first argument; the
    // next line shows that isWithin is what notices.
    EXPECT_EQ(joinPath("/games/mod", "a/../../x"), "/games/x");
    EXPECT_FALSE(isWithin("/games/mod", joinPath("/games/mod", "a/../../x")));
    EXPECT_TRUE(isWithin("/games/mod", "/games/mod/a/b"));
    EXPECT_FALSE(isWithin("/games/mod", "/games/modx"));
}

TEST(Paths, CleanRelativeRefusesEscapes) {
    EXPECT_EQ(cleanRelative("bin/x.dll"), "bin/x.dll");
    EXPECT_EQ(cleanRelative("a/../b.dll"), "b.dll");
    // The last three clean to the folder itself, which is no file name inside it, and are refused
    // like the escapes.
    for (const char *bad : {"../x.dll", "a/../../x.dll", "/etc/passwd", "", ".", "a/.."}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(cleanRelative(bad), "");
    }
    EXPECT_EQ(parentDir("/a/b"), "/a");
    EXPECT_EQ(parentDir("/a"), "/");
    // A trailing separator does not produce an empty base name.
    EXPECT_EQ(baseName("/a/b/"), "b");
}

TEST(Format, QuoteEscapesWhatCannotBePrinted) {
    struct Case {
        std::string_view in, want;
    };
    // The expected texts are mostly raw strings, so their backslashes are literal characters,
    // while the inputs hold the real bytes. A bad sequence costs only its own bytes: in "\xc3("
    // the first byte is escaped and the bracket is read afresh and kept.
    for (auto [in, want] : std::initializer_list<Case>{
             {"a\"b\\c\nd\x01", R"("a\"b\\c\nd\x01")"},
             {"tab\tcr\r del\x7f", R"("tab\tcr\r del\x7f")"},
             {"caf\u00e9 \u65e5\u672c \U0001F600",
              "\"caf\u00e9 \u65e5\u672c \U0001F600\""},      // printable UTF-8 as is
             {"\xff\xfe", R"("\xff\xfe")"},                  // bytes that never start UTF-8
             {"a\xc3", R"("a\xc3")"},                        // a sequence cut off by the end
             {"\xc3(", R"("\xc3(")"},                        // ... or by an ASCII byte
             {"\xe6\x97", R"("\xe6\x97")"},                  // two of three bytes
             {"\xc0\xaf", R"("\xc0\xaf")"},                  // an overlong '/'
             {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // a surrogate
             {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // beyond U+10FFFF
             {"\u0085\u009f", R"("\u0085\u009f")"},          // C1 controls
             {"a\u2028b\u2029", R"("a\u2028b\u2029")"},      // line and paragraph separators
             {"x\u202ey\u200b\ufeff\u00ad", R"("x\u202ey\u200b\ufeff\u00ad")"},
             {"\U000E0041\U0010FFFF", R"("\U000e0041\U0010ffff")"},
             {"\u00a0\u2030\U0001FFFD", "\"\u00a0\u2030\U0001FFFD\""},  // neighbours that print
         }) {
        SCOPED_TRACE(in);
        EXPECT_EQ(quote(in), want);
    }
}

TEST(Format, PlaceholdersOfMessages) {
    // A gigabyte is 2^30 bytes here: 67108863 / 1073741824 is 0.0625 less a trifle, so 0.06; with
    // 10^9 it would be 0.07.
    EXPECT_EQ(gigabytes(67108863), "0.06 GB");
    EXPECT_EQ(gigabytes(0), "0.00 GB");
    EXPECT_EQ(hex8(0x454108D4), "454108D4");
    // No padding to eight digits, unlike hex8.
    EXPECT_EQ(hex0x(0xFD90000), "0xFD90000");
    EXPECT_EQ(hex0x(0), "0x0");
    EXPECT_EQ(shortestDecimal(90), "90");
    EXPECT_EQ(shortestDecimal(1.5), "1.5");
    EXPECT_EQ(shortestDecimal(0.25), "0.25");
    EXPECT_EQ(shortestDecimal(1e21), "1000000000000000000000");
    // The digits are the fewest that read back as the same double, so the sum's rounding error
    // shows.
    EXPECT_EQ(shortestDecimal(0.1 + 0.2), "0.30000000000000004");
    // Far ends of the double range still come out without an exponent.
    EXPECT_EQ(shortestDecimal(1e100), "1" + std::string(100, '0'));
    // 1e-70 has its 1 in the 70th decimal place, hence 69 zeros before it.
    EXPECT_EQ(shortestDecimal(-1e-70), "-0." + std::string(69, '0') + "1");
    // The largest double is about 1.8e308, which takes 309 digits before the point.
    EXPECT_EQ(shortestDecimal(std::numeric_limits<double>::max()).size(), 309u);
    // The smallest double is about 4.94e-324, but the single digit 5 is enough to read it back, so
    // 323 zeros and a 5.
    EXPECT_EQ(shortestDecimal(-std::numeric_limits<double>::denorm_min()),
              "-0." + std::string(323, '0') + "5");
}

TEST(Json, ProgressIsCompactWithShortestNumbers) {
    // The values are stage, detail, percent, done and error. An empty error is left out, while an
    // empty detail is still written.
    Progress p{"Install complete", "", 100, true, ""};
    EXPECT_EQ(progressJson(p).dump(),
              R"({"stage":"Install complete","detail":"","percent":100,"done":true})");
    p = {"Install failed", "", 26.5, true, "say \"hi\"\nthere"};
    EXPECT_EQ(
        progressJson(p).dump(),
        R"({"stage":"Install failed","detail":"","percent":26.5,"done":true,"error":"say \"hi\"\nthere"})");

    // The members after the documented ones, in their order, each only when it applies.
    p = {"Install cancelled", "", 0, true, ""};
    p.Cancelled = true;
    EXPECT_EQ(progressJson(p).dump(),
              R"({"stage":"Install cancelled","detail":"","percent":0,"done":true,"cancelled":true})");
    p = {"Copying game files", "1 / 2  a", 42.5, false, ""};
    // Zero is a real value: whether the byte count is set decides if it is written, not its size.
    // The same holds for SecondsLeft below.
    p.BytesDone = 0;
    p.BytesTotal = 20;
    EXPECT_EQ(
        progressJson(p).dump(),
        R"({"stage":"Copying game files","detail":"1 / 2  a","percent":42.5,"done":false,"bytes_done":0,)"
        R"("bytes_total":20})");
    p.Rate = 5;
    p.SecondsLeft = 0;
    EXPECT_EQ(
        progressJson(p).dump(),
        R"({"stage":"Copying game files","detail":"1 / 2  a","percent":42.5,"done":false,"bytes_done":0,)"
        R"("bytes_total":20,"rate":5,"seconds_left":0})");
}

namespace {

// Leaves the percent at 0 on purpose: for a report with bytes, JobProgress works out the percent
// from the bytes of all steps.
Progress moved(const char *stage, uint64_t done, uint64_t total) {
    Progress p{stage, "", 0};
    p.BytesDone = done;
    p.BytesTotal = total;
    return p;
}

}  // namespace

// One percent over a job's steps weighted by their bytes, never going back; the rate after a second of
// measure, then smoothed; reports without bytes keep the percent and carry no bytes, rate or time.
TEST(JobProgress, WeightsStepsByBytesAndSmoothsTheRate) {
    using namespace std::chrono_literals;
    // The clock is shared by pointer, so the copy inside the lambda sees each later change made
    // through t.
    auto t = std::make_shared<std::chrono::steady_clock::time_point>();
    std::vector<Progress> out;
    JobProgress whole([&](const Progress &p) { out.push_back(p); }, [t] { return *t; });
    // The planned sizes are only first guesses. The game step starts at 0 and takes 900 from its
    // first report, which makes the whole 900 + 100 = 1000.
    const size_t game = whole.addStep(0);
    const size_t patch = whole.addStep(100);
    ProgressFn copy = whole.reporter(game), install = whole.reporter(patch);

    copy(moved("Copying game files", 0, 900));
    *t += 500ms;
    copy(moved("Copying game files", 300, 900));
    *t += 500ms;
    // One second has passed since the first report, so this is the first one to carry a rate: 600
    // bytes in 1 s. The 400 bytes left take 0.67 s, rounded up to 1.
    copy(moved("Copying game files", 600, 900));
    copy({"Checking for the latest patch", "", 0});
    *t += 1s;
    install(moved("Installing patch 1.3.0", 50, 100));  // the game files count as complete now
    *t += 1s;
    install(moved("Installing patch 1.3.0", 60, 400));  // the patch is bigger than planned
    // The report's own 100 is ignored, as it carries no bytes; the job stays at 95.
    install({"Patch 1.3.0 installed", "", 100});

    struct Want {
        double percent;
        std::optional<uint64_t> done, total, rate, left;
    };
    // Row five: the game step stopped at 600 of 900 but counts in full once the patch reports, so
    // 900 + 50 = 950 of 1000. Row six: the patch grows to 400, so 900 + 60 = 960 of 1300, which is
    // 73.8 %, and the earlier 95 is kept.
    const std::vector<Want> want{
        {0, 0, 1000, {}, {}},
        {30, 300, 1000, {}, {}},
        {60, 600, 1000, 600, 1},  // 600 B/s over the first second; 400 B left
        {60, {}, {}, {}, {}},
        {95, 950, 1000, 529, 1},  // 350 B/s in the last second, smoothed: 600 + (350 - 600)(1 - e^(-1/3))
        {95, 960, 1300, 382, 1},  // 10 B/s now: 529.1 + (10 - 529.1)(1 - e^(-1/3)); not back to 73.8 %
        {95, {}, {}, {}, {}},
    };
    // Must end the test on a mismatch, since the loop indexes both lists by the same number.
    ASSERT_EQ(out.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(out[i].Percent, want[i].percent);
        EXPECT_EQ(out[i].BytesDone, want[i].done);
        EXPECT_EQ(out[i].BytesTotal, want[i].total);
        EXPECT_EQ(out[i].Rate, want[i].rate);
        EXPECT_EQ(out[i].SecondsLeft, want[i].left);
        EXPECT_FALSE(out[i].Done);
    }
    EXPECT_EQ(out[1].Stage, "Copying game files");
    EXPECT_EQ(out[3].Stage, "Checking for the latest patch");
}

TEST(Json, FirstValueAndFoldedMembers) {
    // parseFirstJson stops after the first complete value and ignores the rest; parseJson wants
    // the whole text to be one value. A value that is cut off fails.
    auto j = parseFirstJson(R"({"Version":"1"} trailing garbage)");
    ASSERT_TRUE(j);
    ASSERT_NE(findMemberFold(*j, "version"), nullptr);
    EXPECT_EQ(*findMemberFold(*j, "VERSION"), "1");
    EXPECT_FALSE(parseJson("{} x"));
    EXPECT_FALSE(parseFirstJson("{"));
}

TEST(Files, AtomicWriteReplacesWholeOrNothing) {
    TempDir t;
    std::string p = t / "launcher.json";
    ASSERT_TRUE(platform::writeFileAtomic(p, "first"));
    ASSERT_TRUE(platform::writeFileAtomic(p, "second"));
    EXPECT_EQ(readText(p), "second");
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // The expected mode is 0644 less whatever the umask masks. The umask can only be read by
    // setting it, so the lambda sets 0 and puts the old one back at once.
    EXPECT_EQ(
        st.st_mode & 0777, 0644 & ~[] {
            mode_t m = ::umask(0);
            ::umask(m);
            return m;
        }());
    // A write into a missing folder fails with the system's text and leaves nothing behind.
    auto s = platform::writeFileAtomic(t / "nope/x.json", "data");
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message.find("No such file or directory"), std::string::npos);
    // Only launcher.json is in the folder, so none of the three writes left a temporary file
    // behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path()), {}), 1);
}

TEST(Files, ReadFileIsBounded) {
    TempDir t;
    writeText(t / "big", std::string(100, 'x'));
    // A file over the limit is an error, not a shortened text; a file of exactly the limit is
    // read.
    EXPECT_FALSE(platform::readFile(t / "big", 99));
    EXPECT_EQ(platform::readFile(t / "big", 100).value().size(), 100u);
    auto missing = platform::readFile(t / "none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
    // The kernel's files say 0 bytes and hold text all the same; the bound holds for them too.
    auto cmdline = platform::readFile("/proc/self/cmdline");
    ASSERT_TRUE(cmdline) << cmdline.error().message;
    // Holds only while the test program's command line contains "mrf-tests-"; renaming the program
    // breaks this line.
    EXPECT_NE(cmdline->find("mrf-tests-"), std::string::npos) << *cmdline;
    // A check of the reported size alone would pass here, as 0 is below 4; the bytes really read
    // must be counted.
    EXPECT_FALSE(platform::readFile("/proc/self/cmdline", 4));
}

TEST(Files, ListFolderSortsNamesAndNamesItsFailures) {
    TempDir t;
    for (const char *name : {"b", "a", "C", ".hidden"})
        writeText(t / name, "");
    std::filesystem::create_directory(t / "dir");
    // The order is by byte value: "." comes before capitals, and capitals before small letters.
    // Hidden names and folders are listed, "." and ".." are not.
    EXPECT_EQ(platform::listFolder(t.path()).value(),
              (std::vector<std::string>{".hidden", "C", "a", "b", "dir"}));
    EXPECT_EQ(platform::listFolder(t / "dir").value(), std::vector<std::string>{});
    struct Case {
        std::string dir;
        ErrorKind kind;
        const char *text;
    };
    // The kind lets callers tell a missing folder from a path that is a file, without reading the
    // message.
    for (const auto &[dir, kind, text] : {Case{t / "none", ErrorKind::NotFound, "No such file or directory"},
                                          Case{t / "a", ErrorKind::NotFolder, "Not a directory"}}) {
        auto r = platform::listFolder(dir);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "open " + dir + ": " + text);
        EXPECT_EQ(r.error().kind, kind);
    }
}

TEST(Files, CreateDirsNamesTheFoldersItMade) {
    TempDir t;
    std::vector<std::string> made;
    ASSERT_TRUE(platform::createDirs(t / "a/b/c", &made));
    // Outer folders come first, so removing them again has to go from the back.
    EXPECT_EQ(made, (std::vector<std::string>{t / "a", t / "a/b", t / "a/b/c"}));
    made.clear();
    ASSERT_TRUE(platform::createDirs(t / "a/b/d", &made));
    // Folders that were there already are not reported.
    EXPECT_EQ(made, std::vector<std::string>{t / "a/b/d"});
    made.clear();
    writeText(t / "file", "");
    auto s = platform::createDirs(t / "file/x", &made);
    ASSERT_FALSE(s);
    // The message names the part that is in the way, not the full path asked for.
    EXPECT_EQ(s.error().message, "mkdir " + t / "file" + ": Not a directory");
    EXPECT_EQ(made, std::vector<std::string>{});
}
