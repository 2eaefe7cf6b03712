// The game in the Steam library: the shortcut added to every Steam user found (read back by python3-vdf,
// its app ID and artwork names checked against the rule computed here), another program's entries kept
// byte for byte with the old file backed up, our entry updated in place and never twice, a file that
// cannot be read never written, nothing changed while a stand-in Steam of this home runs, and removal.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "platform/platform.h"
#include "steam/shortcuts.h"
#include "support/child.h"
#include "support/python_vdf.h"
#include "support/testutil.h"
#include "support/vdf_builder.h"

using namespace vdfb;

namespace {

// CRC-32 (the polynomial zlib uses), bit by bit: the rule's checksum computed without the launcher's code.
uint32_t crc32Of(std::string_view s) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : s) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Steam's rule for a non-Steam shortcut: the checksum of the Exe field and the name, top bit set.
uint32_t ruleId(const std::string &program, const std::string &name) {
    return crc32Of("\"" + program + "\"" + name) | 0x80000000u;
}

std::string js(const std::string &s) {
    return nlohmann::json(s).dump();
}

// The width, height and colour type of a PNG, from its header.
std::string pngShape(const std::string &bytes) {
    if (bytes.size() < 26 || bytes.compare(1, 3, "PNG") != 0) return "not a PNG";
    auto be32 = [&](size_t at) {
        return uint32_t((unsigned char)bytes[at]) << 24 | uint32_t((unsigned char)bytes[at + 1]) << 16 |
               uint32_t((unsigned char)bytes[at + 2]) << 8 | uint32_t((unsigned char)bytes[at + 3]);
    };
    const int colour = (unsigned char)bytes[25];
    return fmt::format("{}x{}{}", be32(16), be32(20), colour == 6 || colour == 4 ? " with alpha" : "");
}

// Another program's shortcut, as Steam wrote it.
std::string otherEntry(const std::string &key, const std::string &name) {
    return map(key, i32("appid", 0x8123'4567u + uint32_t(name.size())) + str("AppName", name) +
                        str("Exe", "\"/usr/games/" + name + "\"") + str("StartDir", "\"/usr/games/\"") +
                        str("icon", "") +
                        std::string("\x07"
                                    "bigid\0"
                                    "\x01\x02\x03\x04\x05\x06\x07\x08",
                                    15) +
                        i32("LastPlayTime", 1700000000) + map("tags", str("0", "favorite")));
}

struct SteamShortcuts : ::testing::Test {
    TempDir t;
    std::string home = t / "home";
    std::string native = home + "/.local/share/Steam";
    std::string flatpak = home + "/.var/app/com.valvesoftware.Steam/.local/share/Steam";
    std::string install = t / "Games/MRF PC Port";
    std::string program = "/opt/mrf/bin/mrf-launcher";
    uint32_t id = ruleId(program, "Marrowfall");
    SteamPlaces places;

    SteamShortcuts() {
        writeText(install + "/mrf.exe", "the port");
        places.folders = *platform::steamFolders(home);
        places.home = home;
    }
    // A Steam user's folder under a Steam folder (with a shortcuts file when bytes are given).
    std::string user(const std::string &steam, const std::string &id, const std::string *bytes = nullptr) {
        const std::string file = steam + "/userdata/" + id + "/config/shortcuts.vdf";
        if (bytes)
            writeText(file, *bytes);
        else
            EXPECT_TRUE(platform::createDirs(steam + "/userdata/" + id));
        return file;
    }
    std::string grid(const std::string &file) { return file.substr(0, file.rfind('/')) + "/grid/"; }
    Result<SteamOutcome> add() { return AddSteamShortcut(places, {program, install}); }
    Result<SteamOutcome> remove() { return RemoveSteamShortcut(places, program); }
    // Our entry as a fresh add writes it, keyed key, as python3-vdf shows it.
    std::string freshLine(const std::string &key, const std::string &file) {
        return key + " {\"appid\": " + std::to_string(id) +
               ", \"AppName\": \"Marrowfall\", \"Exe\": " + js("\"" + program + "\"") +
               ", \"StartDir\": " + js("\"" + install + "\"") +
               ", \"icon\": " + js(grid(file) + std::to_string(id) + "_icon.png") +
               ", \"ShortcutPath\": \"\", \"LaunchOptions\": " + js("--play \"" + install + "\"") +
               ", \"IsHidden\": 0, \"AllowDesktopConfig\": 1, \"AllowOverlay\": 1, \"OpenVR\": 0, "
               "\"Devkit\": "
               "0, \"DevkitGameID\": \"\", \"DevkitOverrideAppID\": 0, \"LastPlayTime\": 0, "
               "\"FlatpakAppID\": "
               "\"\", \"tags\": {}}\n" +
               "id from Exe and AppName: " + std::to_string(id) + "\n";
    }
};

}  // namespace

TEST(SteamShortcutId, FollowsSteamsRuleForNonSteamShortcuts) {
    struct Case {
        const char *exeField, *name;
        uint32_t id;  // computed with Python's zlib.crc32(...) | 0x80000000
    };
    for (auto [exe, name, want] : std::initializer_list<Case>{
             {"\"/opt/mrf/bin/mrf-launcher\"", "Marrowfall", 2674314908u},
             {"\"/usr/games/other\"", "Other Game", 3115707846u},
         }) {
        SCOPED_TRACE(exe);
        EXPECT_EQ(steamShortcutId(exe, name), want);
        EXPECT_EQ(crc32Of(std::string(exe) + name) | 0x80000000u, want) << "the test's own checksum agrees";
    }
    EXPECT_EQ(steamExeField("/opt/mrf/bin/mrf-launcher"), "\"/opt/mrf/bin/mrf-launcher\"");
}

TEST(SteamShortcutId, LaunchOptionsReachTheGameWhole) {
    // The options as a POSIX shell reads them: "--play" and the folder, whatever it holds.
    for (std::string dir : {"/home/p/Games/MRF PC Port", "/g/a\"b$HOME`id`c\\d 'e'", "/g/tab\there"}) {
        SCOPED_TRACE(dir);
        const std::string options = steamLaunchOptions(dir);
        RunResult r = runProgram("/bin/sh", {"-c", "printf '[%s]' " + options});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "[--play][" + dir + "]");
    }
}

TEST_F(SteamShortcuts, AddsTheShortcutToEveryUserReadBackByPython3Vdf) {
    MRF_NEED_PYTHON_VDF();
    // ~/.steam/steam is the usual link to the native folder: its users count once. "0" and names that are
    // not numbers are no users.
    const std::string first = user(native, "1001");
    const std::string second = user(flatpak, "2002");
    user(native, "0");
    ASSERT_TRUE(platform::createDirs(native + "/userdata/ac"));
    ASSERT_TRUE(platform::createDirs(home + "/.steam"));
    ASSERT_TRUE(makeSymlink(native, home + "/.steam/steam"));
    const std::string viaLink = home + "/.steam/steam/userdata/1001/config/shortcuts.vdf";

    auto r = add();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(r->steamRunning);
    EXPECT_EQ(r->appId, id);
    ASSERT_EQ(r->users.size(), 2u);
    EXPECT_EQ(r->users[0].id, "1001");
    EXPECT_EQ(r->users[0].file, viaLink);
    EXPECT_EQ(r->users[0].change, SteamUserChange::Added);
    EXPECT_EQ(r->users[1].id, "2002");
    EXPECT_EQ(r->users[1].file, second);
    EXPECT_EQ(r->users[1].change, SteamUserChange::Added);

    EXPECT_EQ(readWithPythonVdf(first), freshLine("0", viaLink));
    EXPECT_EQ(readWithPythonVdf(second), freshLine("0", second));
    EXPECT_FALSE(platform::pathExists(second + std::string(kShortcutsBackupSuffix))) << "nothing to back up";

    // The artwork under the names Steam looks for, made from the app ID by the rule.
    const std::string n = std::to_string(id);
    struct Art {
        std::string name, shape;
    };
    for (const Art &a :
         {Art{n + "p.png", "600x900"}, Art{n + ".png", "920x430"}, Art{n + "_hero.png", "1920x620"},
          Art{n + "_logo.png", "1200x300 with alpha"}, Art{n + "_icon.png", "256x256 with alpha"}}) {
        SCOPED_TRACE(a.name);
        EXPECT_EQ(pngShape(readText(grid(first) + a.name)), a.shape);
        EXPECT_EQ(readText(grid(second) + a.name), readText(grid(first) + a.name));
    }
    auto names = platform::listFolder(grid(second));
    ASSERT_TRUE(names);
    EXPECT_EQ(names->size(), 5u) << "no temporary files are left";
}

TEST_F(SteamShortcuts, KeepsOtherProgramsEntriesByteForByteAndBacksTheFileUp) {
    MRF_NEED_PYTHON_VDF();
    const std::string before = file(otherEntry("0", "Other Game") + otherEntry("1", "Emulator"));
    const std::string path = user(native, "1001", &before);

    auto r = add();
    ASSERT_TRUE(r) << r.error().message;
    const std::string after = readText(path);
    EXPECT_EQ(after.substr(0, before.size() - 2), before.substr(0, before.size() - 2))
        << "the other entries come first, unchanged, and ours is appended";
    EXPECT_EQ(readText(path + std::string(kShortcutsBackupSuffix)), before);
    const std::string read = readWithPythonVdf(path);
    EXPECT_NE(read.find(freshLine("2", path)), std::string::npos) << read;
    EXPECT_NE(read.find("0 {\"appid\": " + std::to_string(0x8123'4567u + 10)), std::string::npos) << read;

    // Adding again brings our entry up to date in place: no second one.
    auto again = add();
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->users.at(0).change, SteamUserChange::Updated);
    EXPECT_EQ(readText(path), after);
}

TEST_F(SteamShortcuts, UpdatesOurEntryInPlaceKeepingThePlayersFieldsAndDropsCopies) {
    // Ours from an earlier add, for another folder, with the player's tag and play time; and a copy of it
    // that another tool made.
    const std::string sid = std::to_string(id);
    auto ours = [&](const std::string &key, const std::string &dir, const std::string &icon) {
        return map(key, i32("appid", id) + str("AppName", "Marrowfall") + str("Exe", "\"" + program + "\"") +
                            str("StartDir", "\"" + dir + "\"") + str("icon", icon) +
                            str("LaunchOptions", "--play \"" + dir + "\"") + i32("LastPlayTime", 1234) +
                            map("tags", str("0", "Horror")));
    };
    const std::string path = native + "/userdata/1001/config/shortcuts.vdf";
    const std::string before = file(otherEntry("0", "Other Game") + ours("1", "/old/place", "/old/icon.png") +
                                    otherEntry("2", "Emulator") + ours("3", "/old/place", ""));
    user(native, "1001", &before);

    auto r = add();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->users.at(0).change, SteamUserChange::Updated);
    EXPECT_EQ(readText(path),
              file(otherEntry("0", "Other Game") + ours("1", install, grid(path) + sid + "_icon.png") +
                   otherEntry("2", "Emulator")));
    EXPECT_EQ(readText(path + std::string(kShortcutsBackupSuffix)), before);
}

TEST_F(SteamShortcuts, AFileThatCannotBeReadIsNeverWritten) {
    const std::string good = file(otherEntry("0", "Other Game"));
    const std::string bad = std::string("\x00shortcuts\x00\x0c", 12) + "garbage";
    const std::string goodPath = user(native, "1001", &good);
    const std::string badPath = user(flatpak, "2002", &bad);

    auto r = add();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "\"" + badPath +
                                     "\" is not a shortcuts file the launcher can read (byte 11: an entry of "
                                     "\"shortcuts\" is not a map); it was left as it is");
    EXPECT_EQ(readText(goodPath), good) << "no user is changed when one file cannot be read";
    EXPECT_EQ(readText(badPath), bad);
    EXPECT_FALSE(platform::pathExists(grid(goodPath)));
    EXPECT_FALSE(platform::pathExists(badPath + std::string(kShortcutsBackupSuffix)));
    EXPECT_FALSE(RemoveSteamShortcut(places, program));
    EXPECT_EQ(readText(badPath), bad);
}

TEST_F(SteamShortcuts, NothingChangesWhileSteamOfThisHomeRuns) {
    const std::string before = file(otherEntry("0", "Other Game"));
    const std::string path = user(native, "1001", &before);
    // A stand-in Steam: a program whose command name is "steam".
    ASSERT_TRUE(platform::createDirs(t / "bin"));
    ASSERT_TRUE(makeSymlink("/bin/sleep", t / "bin/steam"));
    struct Case {
        const char *name;
        std::string program, home;
        bool refused;
    };
    const Case cases[] = {
        {"Steam of this home", t / "bin/steam", home, true},
        {"Steam of another home", t / "bin/steam", t / "elsewhere", false},
        {"another program of this home", "/bin/sleep", home, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Child steam(c.program, {"60"}, {{"HOME", c.home}});
        // Looked for only once it runs as itself (until its exec the child bears the test's name).
        const std::string comm = "/proc/" + std::to_string(steam.pid()) + "/comm";
        for (int i = 0; i < 1000 && readText(comm) != baseName(c.program) + "\n"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(readText(comm), baseName(c.program) + "\n");
        auto added = add();
        ASSERT_TRUE(added) << added.error().message;
        EXPECT_EQ(added->steamRunning, c.refused);
        auto status = SteamShortcutStatus(places, program);
        ASSERT_TRUE(status) << status.error().message;
        EXPECT_EQ(status->steamRunning, c.refused);
        if (c.refused) {
            EXPECT_TRUE(added->users.empty());
            EXPECT_EQ(readText(path), before);
            EXPECT_FALSE(platform::pathExists(grid(path)));
        } else {
            EXPECT_EQ(added->users.at(0).change, SteamUserChange::Added);
        }
        auto removed = remove();
        ASSERT_TRUE(removed) << removed.error().message;
        EXPECT_EQ(removed->steamRunning, c.refused);
        if (c.refused) {
            EXPECT_EQ(readText(path), before);
        }
        // Back to the start for the next case.
        writeText(path, before);
    }
}

TEST_F(SteamShortcuts, RemovalTakesOutOnlyOurEntryAndItsArtwork) {
    const std::string path = user(native, "1001");
    const std::string other = user(flatpak, "2002");
    ASSERT_TRUE(add());
    // Another program's artwork beside ours, and another program's entry after ours.
    writeText(grid(path) + "12345p.png", "theirs");
    auto f = readText(path);
    f.resize(f.size() - 2);
    const std::string withOther = f + otherEntry("1", "Emulator") + "\x08\x08";
    writeText(path, withOther);

    auto r = remove();
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->users.size(), 2u);
    EXPECT_EQ(r->users[0].change, SteamUserChange::Removed);
    EXPECT_EQ(readText(path), file(otherEntry("0", "Emulator")))
        << "the entry after ours is keyed in its place";
    EXPECT_EQ(readText(path + std::string(kShortcutsBackupSuffix)), withOther);
    EXPECT_EQ(readText(other), file(""));
    auto names = platform::listFolder(grid(path));
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, std::vector<std::string>{"12345p.png"});

    auto status = SteamShortcutStatus(places, program);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->users.at(0).change, SteamUserChange::Absent);
    auto again = remove();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->users.at(0).change, SteamUserChange::Absent);
    EXPECT_EQ(readText(path), file(otherEntry("0", "Emulator")));
}

TEST_F(SteamShortcuts, RefusesWithoutAUserOrAPortOrWithAPathSteamCannotStart) {
    struct Case {
        const char *name;
        SteamShortcut shortcut;
        std::string message;
    };
    const std::string missingPort = t / "Empty";
    ASSERT_TRUE(platform::createDirs(missingPort));
    const Case cases[] = {
        {"no Steam user",
         {program, install},
         "no Steam user was found in " + home + "/.steam/steam, " + native + " and " + flatpak +
             " - start Steam and log in once, then close it and try again"},
        {"no port in the folder",
         {program, missingPort},
         "the port is not installed in \"" + missingPort + "\" yet - install the game first"},
        {"a quote in the launcher's path",
         {"/opt/a\"b/mrf-launcher", install},
         "the launcher's path \"/opt/a\\\"b/mrf-launcher\" holds a double quote, which a Steam shortcut "
         "cannot start"},
        {"a quote in the install folder",
         {program, t / "Games/A\"B"},
         "the install folder \"" + t / "Games/A\\\"B" +
             "\" holds a double quote or a line break, which Steam's launch options cannot carry"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = AddSteamShortcut(places, c.shortcut);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.message);
    }
    EXPECT_FALSE(platform::pathExists(home)) << "nothing was made";
}
