// The --verify mode end to end: the built launcher on an installation made by --install, intact,
// damaged, and one it cannot check, with its lines and exit codes.
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/testutil.h"
#include "support/xiso_builder.h"
#include "support/zip_builder.h"

namespace {

// dir comes first because install is a path inside it. The tests share nothing with the user's own
// home or configuration.
struct CliVerify : ::testing::Test {
    TempDir dir;
    std::string install = dir / "Games/MRF PC Port";

    RunResult run(std::vector<std::string> args) {
        auto env =
            std::map<std::string, std::string>{{"HOME", dir / "home"}, {"XDG_CONFIG_HOME", dir / "config"}};
        return runLauncher(args, env);
    }
    // The lines after the progress lines.
    static std::vector<std::string> verdict(const std::string &out) {
        // Splits at each \n and drops the lines that start with [, which are the progress lines.
        // "[100%] x\nOK\n" gives just "OK"; text after the last \n would be left out.
        std::vector<std::string> lines;
        size_t from = 0;
        for (size_t at; (at = out.find('\n', from)) != std::string::npos; from = at + 1)
            if (out[from] != '[') lines.push_back(out.substr(from, at - from));
        return lines;
    }
};

}  // namespace

TEST_F(CliVerify, ExitsZeroWhenIntactOneWithTheListTwoWhenItCannotCheck) {
    const std::string image = dir / "marrowfall.iso", package = dir / "patch.zip";
    gameImage().write(image);
    writePackage(package, "1.3.0", {{"mrf.exe", "port"}});
    // An ASSERT, because each later step works on this installation.
    ASSERT_EQ(run({"--install", image, install, package}).code, 0);

    auto r = run({"--verify", install});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(verdict(r.out), std::vector<std::string>{"OK: 8 files intact"});
    // The compared text is 29 characters long, including the two spaces at its end; what follows
    // it on the line is left open.
    EXPECT_EQ(r.out.substr(0, 29), "[100%] Verifying game files  ");

    // One change of each kind: a file altered, one deleted and one added. The total stays at 8, as
    // it counts the recorded files, and the added file is listed but not counted as damage.
    patchBytes(install + "/game/bin/engine_360.dll", 0, "E");
    std::filesystem::remove(install + "/mrf.exe");
    writeText(install + "/game/notes.txt", "the player's");
    r = run({"--verify", install});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_EQ(verdict(r.out), (std::vector<std::string>{
                                  "missing: mrf.exe", "changed: game/bin/engine_360.dll",
                                  "extra: game/notes.txt", "DAMAGED: 1 missing, 1 changed, of 8 files"}));

    // An install older than records: the image makes one.
    std::filesystem::remove(install + "/gamefiles.json");
    // Without the record there is nothing to compare with, so the code is 2 for "cannot check" and
    // not 1 for "damaged".
    r = run({"--verify", install});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(verdict(r.out),
              std::vector<std::string>{
                  "FAILED: this install has no record of its game files yet: choose the disc image or "
                  "game folder it was installed from, to make one"});
    // The new record comes from the image, not from the files on disk, so the damage done above is
    // still found and the code is 1.
    r = run({"--verify", install, image});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(verdict(r.out).front(), "recorded the game files of " + image);

    r = run({"--verify", dir / "nowhere"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "FAILED: the game files are not installed yet - open Install first\n");
    // A missing folder argument shares exit code 2 with an installation that cannot be checked;
    // only the text tells them apart.
    r = run({"--verify"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "usage: mrf-launcher --verify <installDir> [game.iso|folder]\n");
    EXPECT_FALSE(platform::pathExists(dir / "config")) << "the configuration is neither read nor written";
}
