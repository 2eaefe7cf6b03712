#include <sys/stat.h>

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "support/testutil.h"
#include "support/xiso_builder.h"

namespace {

// Runs the launcher with a known umask so that file modes are predictable.
RunResult launch(const std::vector<std::string> &args) {
    mode_t old = ::umask(022);
    RunResult r = runLauncher(args);
    ::umask(old);
    return r;
}

}  // namespace

TEST(InspectIsoMode, PrintsOkAndTheDescriptionAndWritesTheReport) {
    TempDir t;
    std::string img = t / "Marrowfall.iso";
    gameImage(0xFD90000).write(img);
    const std::string want =
        "OK\n{\n  \"path\": \"" + img +
        "\",\n  \"size_gb\": \"0.25 GB\",\n  \"files\": 7,\n  \"total_gb\": \"0.00 GB\",\n"
        "  \"title_id\": \"454108D4\",\n  \"partition\": \"0xFD90000\"\n}\n";
    std::string report = t / "report.txt";
    writeText(report, std::string(5000, 'x'));  // an old, longer report is truncated
    RunResult r = launch({"--inspect-iso", img, report, "ignored"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readText(report), want);

    std::string fresh = t / "fresh.txt";
    r = launch({"--inspect-iso", img, fresh});
    EXPECT_EQ(readText(fresh), want);
    struct stat st;
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // A report that cannot be written changes neither the output nor the exit code.
    r = launch({"--inspect-iso", img, t / "no/such/folder/report.txt"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");

    // A report path that names the image itself, however spelled, is not written: the image keeps its
    // size and still inspects the same.
    ASSERT_EQ(::mkdir((t / "sub").c_str(), 0755), 0);
    ASSERT_EQ(::stat(img.c_str(), &st), 0);
    const off_t size = st.st_size;
    for (const std::string &same : {img, t / "sub/../Marrowfall.iso", img}) {
        SCOPED_TRACE(same);
        r = launch({"--inspect-iso", img, same});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, want);
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(::stat(img.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, size);
    }
}

TEST(InspectIsoMode, PrintsInvalidWithTheReasonAndExitsOne) {
    TempDir t;
    std::string img = t / "other.iso";
    gameImage(0x2080000, 0x4D5307E6).write(img);
    struct Case {
        std::string path, out;
    };
    for (auto &[path, out] : std::vector<Case>{
             {img,
              "INVALID: this is a different Xbox 360 game (title ID 4D5307E6); Marrowfall is 454108D4\n"},
             {t.path(),
              "INVALID: that is a folder, not an .iso file (choose \"Extracted folder\" instead)\n"},
             {"   ", "INVALID: no ISO selected\n"},
         }) {
        SCOPED_TRACE(path);
        std::string report = t / "report.txt";
        RunResult r = launch({"--inspect-iso", path, report});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(readText(report), out);
    }
}

TEST(CliModes, TooFewArgumentsPrintTheModesUsageLine) {
    // Each mode given one argument fewer than it needs.
    struct Case {
        std::vector<std::string> args;
        std::string usage;
    };
    for (auto &[args, usage] : std::vector<Case>{
             {{"--install", "game.iso", "/games/mrf"},
              "usage: mrf-launcher --install <game.iso|folder> <installDir> "
              "<patch.zip|github|github-pre|skip> "
              "[log.txt]\n"},
             {{"--publish", "patch.zip"},
              "usage: mrf-launcher --publish <patch.zip> <version> [--prerelease] [--notes text] [--file "
              "path] "
              "[--repo owner/name] [--log file]\n"},
             {{"--make-patch", "build", "1.0"},
              "usage: mrf-launcher --make-patch <buildDir> <version> <out.zip> [notes]\n"},
             {{"--inspect-iso"}, "usage: mrf-launcher --inspect-iso <file.iso> [report.txt]\n"},
         }) {
        SCOPED_TRACE(args[0]);
        RunResult r = launch(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, usage);
        EXPECT_EQ(r.err, "");
    }
}

TEST(CliModes, TheFirstArgumentChoosesTheFace) {
    // No argument, a path, a mode word in other letters or in second place: the launcher window, not a
    // mode. "--shader-cache" in first place opens the shader cache tool whatever follows. Without a
    // display each window says so on standard error and ends with code 1; a mode would print on standard
    // output.
    TempDir home;
    const std::map<std::string, std::string> noDisplay = {{"ASAN_OPTIONS", "detect_leaks=0"},
                                                          {"DISPLAY", ""},
                                                          {"WAYLAND_DISPLAY", ""},
                                                          {"MRF_LAUNCHER_UI", ""},
                                                          {"XDG_CONFIG_HOME", home / "config"},
                                                          {"HOME", home.path()}};
    struct Case {
        std::vector<std::string> args;
        const char *face;
    };
    for (auto &[args, face] : std::vector<Case>{
             {{}, "This launcher needs"},
             {{"/games/Marrowfall.iso"}, "This launcher needs"},
             {{"--Inspect-ISO", "/games/Marrowfall.iso"}, "This launcher needs"},
             {{"--INSPECT-ISO"}, "This launcher needs"},
             {{"x", "--shader-cache"}, "This launcher needs"},
             {{"--shader-cache", "--inspect-iso", "x"}, "This tool needs"},
         }) {
        SCOPED_TRACE(args.empty() ? "(none)" : fmt::format("{}", fmt::join(args, " ")));
        RunResult r = runLauncher(args, noDisplay);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(face), std::string::npos) << r.err;
    }
}
