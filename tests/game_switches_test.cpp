// The Linux players' launch switches: the command each combination nests the game in, the page's form and
// its refusals, and launches through stand-in mangohud, gamemoderun and gamescope on a private search
// path that record their arguments and environment (the game's variables inside gamescope, not on it),
// while a shader cache build goes unwrapped.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "core/app.h"
#include "game/runner.h"
#include "game/shadercache.h"
#include "game/switches.h"
#include "support/game_fixture.h"
#include "support/scoped_env.h"
#include "support/testutil.h"
#include "support/xiso_builder.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// Adds the owner's read, write and execute bits to the mode writeText left. Without the execute
// bit neither a search for programs nor an exec would accept the script; FindSwitchTools uses
// plain writeText to get just such a file.
void writeProgram(const std::string &path, const std::string &text) {
    writeText(path, text);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// A stand-in that writes its arguments and the game's variables ("-" when unset) to $SWITCH_RECORD/NAME,
// then runs the command it wraps: all its arguments, or for gamescope those after "--".
void writeStandIn(const std::string &bin, const std::string &name) {
    // The loop drops arguments until "--" comes first and the last shift drops "--" itself. From
    // "-W 1280 -H 720 -- /usr/bin/env A=b wine" the exec below gets "/usr/bin/env A=b wine".
    std::string skip = name == "gamescope" ? "while [ \"$1\" != -- ]; do shift; done; shift\n" : "";
    // The record is complete before exec replaces the shell, so an outer program's file exists by
    // the time the inner one starts, and the innermost program's exit code becomes that of the
    // whole chain. The script uses shell builtins and an absolute /bin/sh, as the private search
    // path holds no system tools. "${WINEPREFIX--}" gives "-" for an unset variable but an empty
    // text for one set to nothing.
    writeProgram(bin + "/" + name,
                 "#!/bin/sh\n"
                 "{ for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
                 "  printf 'WINEPREFIX=%s\\nWINEDEBUG=%s\\n' \"${WINEPREFIX--}\" \"${WINEDEBUG--}\"\n"
                 "} > \"$SWITCH_RECORD/" +
                     name + "\"\n" + skip + "exec \"$@\"\n");
}

// A stand-in wine that records the same way and ends at once.
void writeWine(const std::string &bin) {
    // A version query is answered before the recording part, so it neither leaves a record nor
    // overwrites the game's.
    writeProgram(bin + "/wine",
                 "#!/bin/sh\n[ \"$1\" = --version ] && { echo wine-8.0; exit 0; }\n"
                 "{ for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
                 "  printf 'WINEPREFIX=%s\\nWINEDEBUG=%s\\n' \"${WINEPREFIX--}\" \"${WINEDEBUG--}\"\n"
                 "} > \"$SWITCH_RECORD/wine\"\nexit 0\n");
}

// The first bytes of a Windows program: never run, the stand-in wine starts instead.
std::string peHead() {
    // The header of a DOS program fills 0x80 = 128 bytes. The four bytes from offset 60 hold the
    // little-endian offset of the PE signature; 0x80 there points just past this block, where the
    // return line appends it.
    std::string b(0x80, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    b[60] = char(0x80);
    // The length 4 is needed: without it the text would end at the first NUL and the signature
    // would lose its two zero bytes.
    return b + std::string("PE\0\0", 4) + std::string(64, '\0');
}

// Lines of a record: "arg=..." for each argument, then the variables.
std::string lines(const std::vector<std::string> &args, const std::string &prefix, const std::string &debug) {
    // Must match the printf formats in writeStandIn and writeWine byte for byte, since records are
    // compared as whole texts. lines({"-x"}, "/p", "-all") gives "arg=-x", "WINEPREFIX=/p" and
    // "WINEDEBUG=-all", each ended by a newline.
    std::string out;
    for (const std::string &a : args)
        out += "arg=" + a + "\n";
    return out + "WINEPREFIX=" + prefix + "\nWINEDEBUG=" + debug + "\n";
}

// An installed Windows build with a private search path holding wine and, as asked, the stand-ins.
struct Sandbox {
    // Declared first because the paths below are built from it, and members are initialised in the
    // order of declaration.
    TempDir t;
    // The spaces in the folder name also show that paths reach each program as one argument.
    std::string dir = t / "MRF PC Port";
    std::string bin = t / "bin";
    std::string rec = t / "record";
    Sandbox() {
        installFakeGame(dir);
        writeGameFolder(dir + "/game");
        writeGameInfo(dir);
        // Has to follow installFakeGame, whose native game it replaces; this is what makes the
        // install a Windows build that needs wine.
        writeText(dir + "/mrf.exe", peHead());
        fs::create_directories(rec);
        writeWine(bin);
        for (const char *name : {"mangohud", "gamemoderun", "gamescope"})
            writeStandIn(bin, name);
    }
    EnvVars env() const {
        // PATH names the private folder alone, so a wine or gamescope installed on this machine is
        // not picked up, and the home and settings folders lie in the temporary one. With
        // WINEDLLOVERRIDES already set, the gamescope cases expect just WINEPREFIX and WINEDEBUG
        // on its command line.
        return {{"PATH", bin},          {"HOME", t / "home"},         {"XDG_CONFIG_HOME", t / "config"},
                {"SWITCH_RECORD", rec}, {"WINEDLLOVERRIDES", "keep"}, {"MRF_LAUNCHER_DEBUG", ""}};
    }
    // What each program recorded, by name; absent when it did not run.
    std::map<std::string, std::string> records() const {
        // Keyed by file name, so comparing the whole map also catches a program that ran when it
        // should not have.
        std::map<std::string, std::string> out;
        for (auto &e : fs::directory_iterator(rec))
            out[e.path().filename().string()] = readText(e.path().string());
        return out;
    }
};

// Launches from an App without a window and waits for the game's end; gives the exit code.
int launchAndWait(const std::string &dir, const LaunchSwitches &s) {
    // The switches go in through the settings, the way Launch reads them, rather than as
    // arguments. A failed launch or a game that never ends gives -1, which the callers' expected 0
    // cannot be mistaken for.
    App app;
    app.useConfig([&](Config &c) {
        c.InstallDir = dir;
        c.MangoHud = s.mangohud;
        c.GameMode = s.gamemode;
        c.Gamescope = s.gamescope;
        c.GamescopeWidth = s.width;
        c.GamescopeHeight = s.height;
        c.FrameLimit = s.frameLimit;
    });
    std::mutex mu;
    std::condition_variable cv;
    std::optional<int> code;
    app.onGameEnded([&](int c, const std::string &) {
        std::lock_guard lock(mu);
        code = c;
        cv.notify_all();
    });
    auto launched = app.Launch();
    EXPECT_TRUE(launched) << launched.error().message;
    // No end will be reported for a game that did not start, so waiting would just use up the 20
    // seconds.
    if (!launched) return -1;
    std::unique_lock lock(mu);
    // The predicate is tested before the first wait, so an end reported before this line is not
    // lost.
    EXPECT_TRUE(cv.wait_for(lock, 20s, [&] { return code.has_value(); })) << "the game never ended";
    return code.value_or(-1);
}

}  // namespace

TEST(WrapWithSwitches, EachCombinationNestsTheGameAndItsVariables) {
    // Nothing is run here: wrapWithSwitches only works out a command, so the paths need not exist.
    const SwitchTools tools{"/t/mangohud", "/t/gamemoderun", "/t/gamescope", "/t/env"};
    const GameCommand game{
        "/usr/bin/wine", {R"(Z:\g\mrf.exe)", "-x"}, {{"WINEPREFIX", "/g/prefix"}, {"A", "b c"}}};
    struct Case {
        const char *name;
        // Filled in the order mangohud, gamemode, gamescope, width, height, frame limit; members
        // left out keep their defaults.
        LaunchSwitches on;
        std::string program;
        std::vector<std::string> args;
        Env env;
    };
    // Without gamescope the variables stay in the command's own environment. With it that
    // environment is empty and they become arguments of env, which sets them for the game alone.
    const Env vars = game.env;
    // From the outside in, the order is gamescope, env, gamemoderun, mangohud, game. A width and
    // height of 0 mean 1920 by 1080, and a frame limit of 0 adds no "-r". "A=b c" stays one
    // argument, as the command is a list and no shell splits it.
    for (const auto &[name, on, program, args, env] : std::vector<Case>{
             {"none", {}, "/usr/bin/wine", {R"(Z:\g\mrf.exe)", "-x"}, vars},
             {"overlay",
              {true, false, false},
              "/t/mangohud",
              {"/usr/bin/wine", R"(Z:\g\mrf.exe)", "-x"},
              vars},
             {"gamemode",
              {false, true, false},
              "/t/gamemoderun",
              {"/usr/bin/wine", R"(Z:\g\mrf.exe)", "-x"},
              vars},
             {"gamemode and overlay",
              {true, true, false},
              "/t/gamemoderun",
              {"/t/mangohud", "/usr/bin/wine", R"(Z:\g\mrf.exe)", "-x"},
              vars},
             {"gamescope at the default size",
              {false, false, true},
              "/t/gamescope",
              {"-W", "1920", "-H", "1080", "--", "/t/env", "WINEPREFIX=/g/prefix", "A=b c", "/usr/bin/wine",
               R"(Z:\g\mrf.exe)", "-x"},
              {}},
             {"gamescope with a size and a frame limit, and the overlay",
              {true, false, true, 2560, 1440, 60},
              "/t/gamescope",
              {"-W", "2560", "-H", "1440", "-r", "60", "--", "/t/env", "WINEPREFIX=/g/prefix", "A=b c",
               "/t/mangohud", "/usr/bin/wine", R"(Z:\g\mrf.exe)", "-x"},
              {}},
             {"gamescope and gamemode",
              {false, true, true, 1280, 800, 0},
              "/t/gamescope",
              {"-W", "1280", "-H", "800", "--", "/t/env", "WINEPREFIX=/g/prefix", "A=b c", "/t/gamemoderun",
               "/usr/bin/wine", R"(Z:\g\mrf.exe)", "-x"},
              {}},
             {"all three",
              {true, true, true, 0, 0, 30},
              "/t/gamescope",
              {"-W", "1920", "-H", "1080", "-r", "30", "--", "/t/env", "WINEPREFIX=/g/prefix", "A=b c",
               "/t/gamemoderun", "/t/mangohud", "/usr/bin/wine", R"(Z:\g\mrf.exe)", "-x"},
              {}},
         }) {
        SCOPED_TRACE(name);
        auto got = wrapWithSwitches(game, on, tools);
        // Stops here on a refusal, since the lines below read the command through got.
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(got->program, program);
        EXPECT_EQ(got->args, args);
        EXPECT_EQ(got->env, env);
    }
}

TEST(WrapWithSwitches, ASwitchWhoseProgramIsMissingIsLeftOutAndNoVariablesNeedNoEnv) {
    const GameCommand native{"/g/mrf.exe", {}, {}};
    // The overlay is switched on but its program's path is empty, so it is skipped without an
    // error. The game has no variables, so its command follows "--" with no env between them.
    auto got = wrapWithSwitches(native, {true, true, true}, {"", "/t/gamemoderun", "/t/gamescope", "/t/env"});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->program, "/t/gamescope");
    EXPECT_EQ(got->args,
              (std::vector<std::string>{"-W", "1920", "-H", "1080", "--", "/t/gamemoderun", "/g/mrf.exe"}));
    EXPECT_TRUE(got->env.empty());

    // With no tool found at all, three switches turned on still leave the game's command as it
    // was.
    got = wrapWithSwitches(native, {true, true, true}, {});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->program, "/g/mrf.exe");
    EXPECT_TRUE(got->args.empty());

    // env would read a program path with "=" as one more variable.
    const GameCommand oddPath{"/games/a=b/mrf.exe", {}, {{"WINEPREFIX", "/p"}}};
    // The one variable brings env into the chain, and env takes each leading argument with "=" as
    // a setting: "/games/a=b/mrf.exe" would be set as a variable and the game never started. The
    // command is therefore refused, not built.
    got = wrapWithSwitches(oddPath, {false, false, true}, {"", "", "/t/gamescope", "/t/env"});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message,
              "gamescope cannot start \"/games/a=b/mrf.exe\": its path holds \"=\" - move it to a folder "
              "without one, or switch gamescope off on the Play page");
}

TEST(FindSwitchTools, OnlyProgramsOnTheSearchPathAndGamescopeNeedsEnv) {
    TempDir t;
    writeProgram(t / "a/mangohud", "#!/bin/sh\n");
    writeProgram(t / "b/gamescope", "#!/bin/sh\n");
    // Has the right name in a searched folder but no execute bit, so it must not count as found.
    writeText(t / "b/gamemoderun", "not executable");
    SwitchTools tools = findSwitchTools(t / "a" + ":" + t / "b");
    EXPECT_EQ(tools.mangohud, t / "a/mangohud");
    EXPECT_EQ(tools.gamemoderun, "");
    EXPECT_EQ(tools.gamescope, t / "b/gamescope");
    EXPECT_EQ(tools.env, "/usr/bin/env") << "the system's, as the search path has none";
    // An env on the search path wins over the system's, and a new call sees it because the folders
    // are searched again.
    writeProgram(t / "a/env", "#!/bin/sh\n");
    EXPECT_EQ(findSwitchTools(t / "a" + ":" + t / "b").env, t / "a/env");
    // Compared as text, so the order of the keys counts too. "found" lists the tools present,
    // whether or not their switches are on, and an unset size is shown as 1920 by 1080.
    EXPECT_EQ(ojson(switchesJson({}, tools)).dump(),
              R"({"found":["mangohud","gamescope"],"mangohud":false,"gamemode":false,"gamescope":false,)"
              R"("gamescope_width":1920,"gamescope_height":1080,"gamescope_frame_limit":0})");
}

TEST(SwitchesFromJson, TakesThePagesObjectAndRefusesWhatTheSwitchesDoNotTake) {
    // "found" and unknown keys are passed over, a missing switch such as gamemode reads as off,
    // and 1440.0 is taken because its value is whole though written with a fraction.
    auto s = switchesFromJson(json::parse(
        R"({"found":["x"],"mangohud":true,"gamescope":true,"gamescope_width":2560,"gamescope_height":1440.0,
            "gamescope_frame_limit":144,"other":1})"));
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_TRUE(s->mangohud);
    EXPECT_FALSE(s->gamemode);
    EXPECT_TRUE(s->gamescope);
    EXPECT_EQ(s->width, 2560);
    EXPECT_EQ(s->height, 1440);
    EXPECT_EQ(s->frameLimit, 144);

    const std::string size = "the gamescope output size must be from 320 to 16384 pixels on each side";
    const std::string limit =
        "the gamescope frame limit must be from 1 to 1000 frames per second, or 0 for none";
    struct Case {
        const char *text;
        std::string error;
    };
    // Range is judged on the number as written, before it is narrowed: 4294968216 is 2^32 + 920,
    // which cut to 32 bits would pass as 920. 1e300 is whole but far too large, so it gets the
    // range message, while 60.5 lies in range and is refused for its fraction.
    for (const auto &[text, error] : std::vector<Case>{
             {R"({"gamescope_width":100})", size},
             {R"({"gamescope_height":20000})", size},
             {R"({"gamescope_width":-1920})", size},
             {R"({"gamescope_width":4294968216})", size},
             {R"({"gamescope_frame_limit":-5})", limit},
             {R"({"gamescope_frame_limit":1e300})", limit},
             {R"({"gamescope_frame_limit":60.5})",
              "launch switches: gamescope_frame_limit must be a whole number"},
             {R"({"mangohud":"yes"})", "launch switches: mangohud must be a boolean"},
             {R"(["mangohud"])", "launch switches: must be an object"},
         }) {
        SCOPED_TRACE(text);
        auto got = switchesFromJson(json::parse(text));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, error);
    }
}

TEST(LaunchSwitches, EachCombinationStartsTheGameThroughTheStandInsWithItsVariablesInside) {
    Sandbox box;
    // Set after the sandbox is built and undone before its folder goes, as locals are destroyed in
    // reverse order.
    ScopedEnv env(box.env());
    const std::string prefix = box.dir + "/prefix";
    // Wine shows the root folder as drive Z:, so "/tmp/t/MRF PC Port/mrf.exe" reaches the game as
    // "Z:\tmp\t\MRF PC Port\mrf.exe".
    std::string exe = "Z:" + box.dir + "/mrf.exe";
    std::replace(exe.begin(), exe.end(), '/', '\\');
    // Wrapped programs are named by full path. gamescope needs no path here: it is outermost and
    // so never appears among another program's arguments.
    const std::string wine = box.bin + "/wine", mangohud = box.bin + "/mangohud",
                      gamemoderun = box.bin + "/gamemoderun";
    // The game's own record is the same in every combination: its variables reached it.
    const std::string game = lines({exe}, prefix, "-all");
    using Records = std::map<std::string, std::string>;
    struct Case {
        const char *name;
        LaunchSwitches on;
        Records want;
    };
    // gamescope's own record holds "-" for both variables, while the programs inside it record the
    // real values, because the system's env sets them after "--".
    for (const auto &[name, on, want] : std::vector<Case>{
             {"none", {}, {{"wine", game}}},
             {"overlay",
              {true, false, false},
              {{"mangohud", lines({wine, exe}, prefix, "-all")}, {"wine", game}}},
             {"gamemode",
              {false, true, false},
              {{"gamemoderun", lines({wine, exe}, prefix, "-all")}, {"wine", game}}},
             {"gamemode and overlay",
              {true, true, false},
              {{"gamemoderun", lines({mangohud, wine, exe}, prefix, "-all")},
               {"mangohud", lines({wine, exe}, prefix, "-all")},
               {"wine", game}}},
             {"gamescope",
              {false, false, true, 1280, 720, 0},
              {{"gamescope", lines({"-W", "1280", "-H", "720", "--", "/usr/bin/env", "WINEPREFIX=" + prefix,
                                    "WINEDEBUG=-all", wine, exe},
                                   "-", "-")},
               {"wine", game}}},
             {"gamescope and overlay",
              {true, false, true, 0, 0, 90},
              {{"gamescope", lines({"-W", "1920", "-H", "1080", "-r", "90", "--", "/usr/bin/env",
                                    "WINEPREFIX=" + prefix, "WINEDEBUG=-all", mangohud, wine, exe},
                                   "-", "-")},
               {"mangohud", lines({wine, exe}, prefix, "-all")},
               {"wine", game}}},
             {"gamescope and gamemode",
              {false, true, true, 3840, 2160, 0},
              {{"gamescope", lines({"-W", "3840", "-H", "2160", "--", "/usr/bin/env", "WINEPREFIX=" + prefix,
                                    "WINEDEBUG=-all", gamemoderun, wine, exe},
                                   "-", "-")},
               {"gamemoderun", lines({wine, exe}, prefix, "-all")},
               {"wine", game}}},
             {"all three",
              {true, true, true, 0, 0, 60},
              {{"gamescope",
                lines({"-W", "1920", "-H", "1080", "-r", "60", "--", "/usr/bin/env", "WINEPREFIX=" + prefix,
                       "WINEDEBUG=-all", gamemoderun, mangohud, wine, exe},
                      "-", "-")},
               {"gamemoderun", lines({mangohud, wine, exe}, prefix, "-all")},
               {"mangohud", lines({wine, exe}, prefix, "-all")},
               {"wine", game}}},
         }) {
        SCOPED_TRACE(name);
        // Emptied for each case, or a record from an earlier combination, such as mangohud's,
        // would appear in the next one's map.
        fs::remove_all(box.rec);
        fs::create_directories(box.rec);
        EXPECT_EQ(launchAndWait(box.dir, on), 0);
        EXPECT_EQ(box.records(), want);
    }
}

TEST(LaunchSwitches, AShaderCacheBuildIsNeverWrapped) {
    Sandbox box;
    // A native build this time, so the stand-in game records how it was started.
    installFakeGame(box.dir);
    writeText(box.dir + "/game/marrowfall/maps/c1_intro.360.bsp", "");
    EnvVars vars = box.env();
    vars["FAKE_MRF_RECORD"] = box.t / "game.txt";
    vars["FAKE_MRF_PRECACHE_END"] = R"({"state":"done","index":1,"total":1,"map":"c1_intro"})";
    ScopedEnv env(vars);
    // Every switch is on in launcher.json.
    writeText(box.t / "config/MRFPCPort/launcher.json",
              R"({"install_dir":")" + box.dir +
                  R"(","mangohud":true,"gamemode":true,"gamescope":true,"gamescope_frame_limit":60})");
    shaderCache sc(box.dir, [](const std::string &) { return ok(); });
    ASSERT_TRUE(sc.start());
    // Polls for at most 1000 times 10 ms, about 10 seconds. A failed build also ends the loop, so
    // the check below reports it at once instead of after the full wait.
    for (int i = 0; i < 1000 && sc.status().State != "done" && sc.status().State != "failed"; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(sc.status().State, "done");
    EXPECT_TRUE(box.records().empty()) << "no switch wrapped the build";
    // Shows that the game did start, in the install folder; without this, a build that ran nothing
    // would also leave the records empty. The newlines on both sides make it match a whole line.
    EXPECT_NE(readText(box.t / "game.txt").find("\ncwd=" + box.dir + "\n"), std::string::npos);
}
