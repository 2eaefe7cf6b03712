// The --add-to-steam and --remove-from-steam modes end to end: the built launcher adds itself with --play
// and the install folder (named, or the configured one) to the Steam user of a private home, read back
// by python3-vdf, takes itself out again, and refuses with exit code 1 while Steam runs or without an
// install folder.
#include <cstdint>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "support/child.h"
#include "support/python_vdf.h"
#include "support/testutil.h"

namespace {

// The usual reflected CRC-32, worked out bit by bit without a table, so that the expected app ID
// doesn't come from the launcher's own code. "123456789" gives 0xCBF43926 and an empty string
// gives 0.
uint32_t crc32Of(const std::string &s) {
    uint32_t c = 0xFFFFFFFFu;
    // The bytes must be unsigned: a negative char would be sign-extended and flip the upper 24
    // bits of c as well.
    for (unsigned char b : s) {
        c ^= b;
        // 0u - (c & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // applied only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// The members build on one another (t, then home, then vdf; exe, then id), so their order matters.
struct CliSteam : ::testing::Test {
    TempDir t;
    std::string home = t / "home";
    std::string dir = t / "Games/MRF PC Port";
    std::string vdf = home + "/.local/share/Steam/userdata/31337/config/shortcuts.vdf";
    // Steam starts the launcher by the path it runs from.
    std::string exe = *platform::realPath(launcherExe());
    // The checksum covers the path with its quotation marks, directly followed by the name.
    // Setting the top bit keeps the ID between 2147483648 and 4294967295, so it must be handled as
    // unsigned.
    std::string id = std::to_string(crc32Of("\"" + exe + "\"Marrowfall") | 0x80000000u);

    // Makes the user's folder but not the config folder in it, so the launcher has to create
    // shortcuts.vdf and the way to it. EXPECT is used because ASSERT returns from the function,
    // which a constructor doesn't allow.
    CliSteam() {
        writeText(dir + "/mrf.exe", "the port");
        EXPECT_TRUE(platform::createDirs(home + "/.local/share/Steam/userdata/31337"));
    }
    RunResult run(const std::vector<std::string> &args) {
        return runLauncher(args, {{"HOME", home}, {"XDG_CONFIG_HOME", t / "config"}});
    }
};

}  // namespace

TEST_F(CliSteam, AddsTheLauncherWithPlayAndTakesItOutAgain) {
    MRF_NEED_PYTHON_VDF();
    auto r = run({"--add-to-steam", dir});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "added: Steam user 31337 (" + vdf + ")\nOK: added to Steam for 1 user (app ID " + id + ")\n");
    const std::string read = readWithPythonVdf(vdf);
    // dump() adds outer quotation marks and escapes the inner ones, giving the form "\"/path\"" in
    // which the reader prints the value.
    EXPECT_NE(read.find("\"Exe\": " + nlohmann::json("\"" + exe + "\"").dump()), std::string::npos) << read;
    EXPECT_NE(read.find("\"LaunchOptions\": " + nlohmann::json("--play \"" + dir + "\"").dump()),
              std::string::npos)
        << read;
    // The ID is checked twice: as computed from the stored Exe and AppName, and on the next line
    // as stored in the entry itself.
    EXPECT_NE(read.find("id from Exe and AppName: " + id + "\n"), std::string::npos) << read;
    EXPECT_NE(read.find("0 {\"appid\": " + id + ","), std::string::npos) << read;

    r = run({"--remove-from-steam"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "removed: Steam user 31337 (" + vdf + ")\nOK: removed from Steam for 1 user (app ID " +
                         id + ")\n");
    // The length is given because the text starts with a zero byte, at which a plain C string
    // would end: 1 + 9 + 1 + 2 = 13 bytes. The file stays, with no entry in it.
    EXPECT_EQ(readText(vdf), std::string("\x00shortcuts\x00\x08\x08", 13));
    // Removing what is no longer there counts as success.
    r = run({"--remove-from-steam"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "OK: the game is not in Steam's library (app ID " + id + ")\n");
}

TEST_F(CliSteam, TheConfiguredFolderIsAddedWhenNoneIsNamed) {
    writeText(t / "config/MRFPCPort/launcher.json", nlohmann::json{{"install_dir", dir}}.dump());
    auto r = run({"--add-to-steam"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(readText(vdf).find("--play \"" + dir + "\""), std::string::npos);
}

TEST_F(CliSteam, RefusesWithExitCodeOne) {
    ASSERT_TRUE(platform::createDirs(t / "bin"));
    // Gives sleep the name steam, so that a harmless process can play the running client.
    ASSERT_TRUE(makeSymlink("/bin/sleep", t / "bin/steam"));
    {
        // Lives only in this block, for the runs after it must get past the check for a running
        // Steam to reach their own errors. 60 seconds outlast both runs in the loop.
        Child steam(t / "bin/steam", {"60"}, {{"HOME", home}});
        for (const std::vector<std::string> &args : {std::vector<std::string>{"--add-to-steam", dir},
                                                     std::vector<std::string>{"--remove-from-steam"}}) {
            SCOPED_TRACE(args[0]);
            auto r = run(args);
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.out,
                      "FAILED: Steam is running - close Steam, then try again (Steam rewrites its shortcuts "
                      "when it "
                      "exits)\n");
        }
        EXPECT_FALSE(platform::pathExists(vdf));
    }
    auto r = run({"--add-to-steam"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out,
              "FAILED: no install folder is configured - install the game in the launcher first, or name the "
              "install folder after --add-to-steam\n");
    // Nothing creates this folder, so the refusal is about the missing port and not about the
    // configuration.
    r = run({"--add-to-steam", t / "Games/Nothing"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "FAILED: the port is not installed in \"" + t / "Games/Nothing" +
                         "\" yet - install the game first\n");
    EXPECT_FALSE(platform::pathExists(vdf));
}
