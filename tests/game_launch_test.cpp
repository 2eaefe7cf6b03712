// Starting the game from an App and watching it end: the checks in order, the exit report with the crash
// log, one game at a time, and Apps without a window or that close while the game runs.
#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "core/app.h"
#include "disc/identify.h"
#include "game/runtime.h"
#include "platform/platform.h"
#include "support/fake_window_host.h"
#include "support/game_fixture.h"
#include "support/scoped_env.h"
#include "support/testutil.h"
#include "support/xiso_builder.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// An install folder with the stand-in game, the game files and the search path file.
struct Install {
    // Declared before dir because members are initialized in declaration order and dir is built
    // from t's path. The folder is temporary, so each test starts from its own install.
    TempDir t;
    // The spaces in the name are deliberate test data: the launch, the working directory and the
    // Wine arguments have to carry this path as one piece.
    std::string dir = t / "MRF PC Port";
    Install() {
        installFakeGame(dir);
        writeGameFolder(dir + "/game");
        writeGameInfo(dir);
    }
    // Lies beside the install folder, not in it. A test has to pass this path in FAKE_MRF_RECORD
    // for the fake game to write it; the Wine script gets it as an argument instead.
    std::string record() const { return t / "record.txt"; }
};

// Writes the folder straight into the config through useConfig, so these tests depend on Launch
// alone and not on what App::setInstallDir checks or saves.
void setInstallDir(App &app, const std::string &dir) {
    app.useConfig([&](Config &c) { c.InstallDir = dir; });
}

// Sets the file's modification time `ago` before now.
void age(const std::string &path, std::chrono::seconds ago) {
    auto when = std::chrono::system_clock::now() - ago;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    // utimensat wants whole seconds and the remaining nanoseconds apart: 1500000000 ns becomes {1,
    // 500000000}. The first entry is the access time and the second the modification time; both
    // get the same moment.
    timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
    // A failed ASSERT returns from this helper but not from the calling test, which goes on with
    // the failure recorded.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The scripts have the form "window.<name> <payload>". The space in the compared prefix ends the
// name, so looking for "onState" does not match a longer name that begins the same way.
bool hasEvent(const std::vector<std::string> &scripts, const std::string &name) {
    for (const auto &s : scripts)
        if (s.starts_with("window." + name + " ")) return true;
    return false;
}

// Runs the fake window's queue until the game's end has been reported; gives the events seen.
std::vector<FakeWindowHost::Event> runUntilGameExit(FakeWindowHost &host) {
    // Waiting for onState is enough for both events, because the exit report is queued before it.
    // This holds only while no earlier onState is in the list; the Wine launch sends one when the
    // prefix is ready and therefore waits with its own condition.
    bool seen = host.runUntil([](const std::vector<std::string> &s) { return hasEvent(s, "onState"); }, 20s);
    // EXPECT and not ASSERT, since a function that returns a value cannot use ASSERT. After a
    // timeout the events so far are still returned, so callers check the count before they index.
    EXPECT_TRUE(seen) << "no onState after the game ended";
    return host.events();
}

}  // namespace

TEST(HasVCRuntime, EveryFileInTheSystemOrTheInstallFolder) {
    TempDir t;
    const std::vector<std::string> files = {"vcruntime140.dll", "vcruntime140_1.dll", "msvcp140.dll",
                                            "msvcp140_atomic_wait.dll"};
    struct Case {
        // The numbers are indexes into files: {0, 2} in the system folder and {1, 3} in the
        // install folder together make the full set, while {0, 1, 2} alone lacks
        // msvcp140_atomic_wait.dll.
        std::vector<int> inSystem, inInstall;
        bool want;
    };
    for (const auto &[inSystem, inInstall, want] : std::vector<Case>{{{0, 1, 2, 3}, {}, true},
                                                                     {{}, {0, 1, 2, 3}, true},
                                                                     {{0, 2}, {1, 3}, true},
                                                                     {{0, 1, 2}, {}, false},
                                                                     {{}, {1, 2, 3}, false},
                                                                     {{}, {}, false}}) {
        // New folders for each case, so a file written for one case cannot complete the set of the
        // next.
        TempDir sys, inst;
        for (int i : inSystem)
            writeText(sys / files[i], "");
        for (int i : inInstall)
            writeText(inst / files[i], "");
        // The install folder is the first argument and the system folder the second, the reverse
        // of the order in Case.
        EXPECT_EQ(hasVCRuntime(inst.path(), sys.path()), want);
    }
}

TEST(CrashText, OnlyALogWrittenAfterTheStartAndOnlyItsLast1800Bytes) {
    TempDir t;
    std::string log = t / "logs/crash.txt";
    // A minute in the past, so a log written now is clearly newer than the start whatever the
    // resolution of the file system's timestamps.
    auto from = std::chrono::system_clock::now() - 60s;
    EXPECT_EQ(crashText(t.path(), from), "") << "no log";
    struct Case {
        size_t size;
        size_t want;
    };
    // At 1800 bytes the log is still returned whole. At 1801 the first byte goes and "..." is put
    // in front, so the result is 3 + 1800 = 1803 bytes, the same size as for 5000. An empty log
    // gives the same empty text as no log.
    for (auto [size, want] :
         std::initializer_list<Case>{{0, 0}, {10, 10}, {1800, 1800}, {1801, 1803}, {5000, 1803}}) {
        std::string text;
        // A running alphabet instead of one repeated letter, so a tail cut one byte too early or
        // too late would differ from the expected text.
        for (size_t i = 0; i < size; ++i)
            text.push_back(char('a' + i % 26));
        writeText(log, text);
        std::string got = crashText(t.path(), from);
        ASSERT_EQ(got.size(), want) << size;
        if (size > 1800) {
            EXPECT_EQ(got, "..." + text.substr(size - 1800));
        }
    }
    // The log still holds the 5000 bytes of the last case. Dated 120 seconds back it is older than
    // from, which is 60 seconds back, so its age alone makes the result empty.
    age(log, 120s);
    EXPECT_EQ(crashText(t.path(), from), "") << "a log from before the start";
}

// The damage adds up and goes backwards through the checks: gameinfo.xtx goes first, then
// default.xex, then mrf.exe. Earlier damage stays in place, so each new message shows that its
// check runs before those already seen.
TEST(Launch, ChecksComeInOrderAndAFailureStartsNothing) {
    Install in;
    ScopedEnv env(EnvVars{{"FAKE_MRF_RECORD", in.record()}});
    FakeWindowHost host;
    App app(&host);
    setInstallDir(app, in.dir);

    // A missing game file is damaged game files, as the state says, never a mod problem.
    fs::remove(in.dir + "/game/marrowfall/gameinfo.xtx");
    // Begins with the bracket that closes "(missing ... in <folder>", so both messages about game
    // files can share this ending.
    const std::string repair = ") - run Install again from your disc image or game folder to repair them";
    EXPECT_EQ(app.Launch().error().message,
              "game files are missing or incomplete (missing marrowfall/gameinfo.xtx in " + in.dir + "/game" +
                  repair);
    // Launch is called again here: a refusal leaves nothing behind that changes the next answer,
    // and the state gives the same text without a launch.
    EXPECT_EQ(app.state().GameError, app.Launch().error().message);

    // gameinfo.xtx is still missing too, yet the message names default.xex alone: the check stops
    // at the first missing file, and this one comes earlier.
    fs::remove(in.dir + "/game/default.xex");
    EXPECT_EQ(app.Launch().error().message,
              "game files are missing or incomplete (missing default.xex in " + in.dir + "/game" + repair);

    fs::remove(in.dir + "/mrf.exe");
    EXPECT_EQ(app.Launch().error().message, "the port is not installed yet - open Install first");

    EXPECT_FALSE(app.gameRunning());
    EXPECT_FALSE(fs::exists(in.record())) << "nothing was started";
    EXPECT_FALSE(fs::exists(in.dir + "/Build Shader Cache.sh")) << "the shortcut comes after the checks";
    // Delivers whatever is waiting in the window's queue first; without this an event posted by a
    // refused launch would go unnoticed.
    host.runQueued();
    EXPECT_TRUE(host.events().empty());
}

TEST(Launch, GameEndReportsTheCodeAndTheNewCrashLogThenTheState) {
    struct Case {
        const char *name, *value;
        int code;
    };
    // Longer than the 1800 bytes that are reported, so the cut is tested through the whole launch
    // as well as in crashText.
    std::string crash;
    for (int i = 0; i < 5000; ++i)
        crash.push_back(char('A' + i % 26));
    // A game ended by a signal is reported the way a shell does it, as 128 plus the signal number:
    // 128 + 11 = 139. The last case ends with code 0 and still carries the crash text, so a new
    // log is reported whatever the exit code is.
    for (auto [name, value, code] : std::initializer_list<Case>{
             {"FAKE_MRF_EXIT", "3", 3}, {"FAKE_MRF_SIGNAL", "11", 128 + 11}, {"FAKE_MRF_EXIT", "0", 0}}) {
        SCOPED_TRACE(name);
        Install in;
        // The run time of 100 ms keeps the fake game alive for a moment after Launch returns. The
        // case's own variable is added last and decides how the game ends.
        ScopedEnv env(EnvVars{{"FAKE_MRF_RECORD", in.record()},
                              {"FAKE_MRF_RUN_MS", "100"},
                              {"FAKE_MRF_CRASH", crash},
                              {name, value}});
        FakeWindowHost host;
        App app(&host);
        setInstallDir(app, in.dir);
        ASSERT_TRUE(app.Launch());

        auto events = runUntilGameExit(host);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].name, "onGameExit");
        // Comparing the dumped text covers the whole payload, so an extra or missing key fails the
        // test as well as a wrong value.
        EXPECT_EQ(events[0].payload.dump(),
                  json({{"code", code}, {"crash", "..." + crash.substr(5000 - 1800)}}).dump());
        EXPECT_EQ(events[0].payload["crash"].get<std::string>().size(), 1803u);
        EXPECT_EQ(events[1].name, "onState");
        EXPECT_EQ(events[1].payload["running"], false);
        EXPECT_FALSE(app.gameRunning());

        // Started as it is, from the install folder, with nothing on its command line.
        EXPECT_EQ(readText(in.record()).substr(readText(in.record()).find('\n') + 1), "cwd=" + in.dir + "\n");
        EXPECT_TRUE(fs::exists(in.dir + "/Build Shader Cache.sh"));
    }
}

TEST(Launch, StaleCrashLogGivesNoCrashText) {
    Install in;
    writeText(in.dir + "/logs/crash.txt", "an old crash");
    // An hour before the launch, far outside any rounding of file times. The fake game gets no
    // FAKE_MRF_CRASH here, so this old log is the one Launch has to ignore.
    age(in.dir + "/logs/crash.txt", 3600s);
    FakeWindowHost host;
    App app(&host);
    setInstallDir(app, in.dir);
    ASSERT_TRUE(app.Launch());
    auto events = runUntilGameExit(host);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].payload.dump(), R"({"code":0,"crash":""})");
}

TEST(Launch, CrashLogThatIsNotUtf8StillReachesThePage) {
    Install in;
    // 1800 bytes from the end falls inside a two-byte character.
    std::string crash = std::string(10, 'x') + "\xC3\xA9" + std::string(1799, 'y') + "\xFF";
    ScopedEnv env(EnvVars{{"FAKE_MRF_RUN_MS", "100"}, {"FAKE_MRF_CRASH", crash}, {"FAKE_MRF_EXIT", "1"}});
    FakeWindowHost host;
    App app(&host);
    setInstallDir(app, in.dir);
    ASSERT_TRUE(app.Launch());
    auto events = runUntilGameExit(host);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload["code"], 1);
    // Only the start is compared; how the invalid bytes are shown in the page is left open.
    EXPECT_TRUE(events[0].payload["crash"].get<std::string>().starts_with("..."));
}

TEST(Launch, SecondLaunchIsRefusedBeforeItTouchesAnyFile) {
    Install in;
    // Thirty seconds keep the first game alive through the whole middle part; the test kills it
    // instead of waiting that long.
    ScopedEnv env(EnvVars{{"FAKE_MRF_RECORD", in.record()}, {"FAKE_MRF_RUN_MS", "30000"}});
    FakeWindowHost host;
    App app(&host);
    setInstallDir(app, in.dir);
    ASSERT_TRUE(app.Launch());
    EXPECT_TRUE(app.gameRunning());
    EXPECT_TRUE(app.state().Running);
    int pid = recordedPid(in.record());

    std::string gameInfo = in.dir + "/game/marrowfall/gameinfo.xtx";
    fs::remove(gameInfo);  // applying the mods would write it again from its backup
    auto again = app.Launch();
    // With gameinfo.xtx gone, the check of the game files would have given another message. This
    // one shows that the running game is looked for before the files are.
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "the game is already running");
    EXPECT_FALSE(fs::exists(gameInfo)) << "the running game's files were left alone";
    std::string rec = readText(in.record());
    EXPECT_EQ(rec.find("pid="), rec.rfind("pid=")) << "one game started";

    // Ends the game at once and also gives a known result: SIGKILL is signal 9, so the reported
    // code is 128 + 9 = 137.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    auto events = runUntilGameExit(host);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload["code"], 128 + 9);
    EXPECT_FALSE(app.gameRunning());
    EXPECT_FALSE(processExists(pid));
}

TEST(Launch, IsRefusedWhileAJobRunsBeforeItTouchesAnyFile) {
    Install in;
    ScopedEnv env(EnvVars{{"FAKE_MRF_RECORD", in.record()}});
    FakeWindowHost host;
    App app(&host);
    setInstallDir(app, in.dir);
    std::string gameInfo = in.dir + "/game/marrowfall/gameinfo.xtx";
    fs::remove(gameInfo);

    // Two latches fix the order of the threads: started tells the test that the job is really
    // running, and release keeps it running until Launch has answered. The job holds them by
    // reference, so it has to be finished before they go out of scope.
    std::latch started(1), release(1);
    ASSERT_TRUE(app.runJob("Install", [&](const ProgressFn &) -> Status {
        started.count_down();
        release.wait();
        return ok();
    }));
    started.wait();
    auto during = app.Launch();
    // Comes before the ASSERT below, because a failed ASSERT leaves the test at once and the job
    // would then wait for release without end.
    release.count_down();
    ASSERT_FALSE(during);
    EXPECT_EQ(during.error().message, "another operation is already running");
    EXPECT_FALSE(fs::exists(gameInfo)) << "the mods were not applied";
    // Lets the job finish before the record is looked for, so a game started late by the
    // background work would be seen.
    app.waitTasks();
    EXPECT_FALSE(fs::exists(in.record())) << "no game started";
}

TEST(Launch, AppWithoutAWindowStartsTheGameAndClearsItAtTheEnd) {
    Install in;
    ScopedEnv env(EnvVars{{"FAKE_MRF_RUN_MS", "100"}, {"FAKE_MRF_CRASH", "boom"}});
    App app(nullptr);
    setInstallDir(app, in.dir);
    ASSERT_TRUE(app.Launch());
    bool cleared = false;
    // Without a window there is no event to wait for, so the test polls gameRunning: 2000 rounds
    // of 10 ms give the game about 20 seconds to end.
    for (int i = 0; i < 2000 && !cleared; ++i) {
        cleared = !app.gameRunning();
        if (!cleared) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(cleared);
    ASSERT_TRUE(app.Launch()) << "a new game may start once the last one has ended";
}

TEST(Launch, ClosingTheAppLeavesTheGameRunning) {
    Install in;
    ScopedEnv env(EnvVars{{"FAKE_MRF_RECORD", in.record()}, {"FAKE_MRF_RUN_MS", "120000"}});
    // Both are on the heap so the App can be closed in the middle of the test. The App keeps using
    // the host, so the host is created first and destroyed last.
    auto host = std::make_unique<FakeWindowHost>();
    auto app = std::make_unique<App>(host.get());
    setInstallDir(*app, in.dir);
    ASSERT_TRUE(app->Launch());
    int pid = recordedPid(in.record());
    // A guard for the kill at the end: kill with 0 would signal the test's own process group, and
    // with -1 nearly every process of the user.
    ASSERT_GT(pid, 0);
    auto before = std::chrono::steady_clock::now();
    app.reset();
    // The game runs for 120 seconds, so a destructor that waited for it would take about twice
    // this limit, while a slow machine still has plenty of room.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 60s) << "closing waited for the game";
    // Looked at after the App is gone. The test then ends the game itself, which would otherwise
    // run on for the rest of its two minutes.
    EXPECT_TRUE(processExists(pid)) << "the game outlives the launcher's window";
    ::kill(pid, SIGKILL);
}

// Builds its folder by hand because Install writes the game files under the lower-case name
// "game".
TEST(Launch, AnInstallWhoseGameFilesUseOtherLetterCaseLaunchesAndReportsItsCrashLog) {
    // Game files copied from a case-insensitive file system, and a log folder the game finds as "Logs".
    TempDir t;
    const std::string dir = t / "MRF PC Port";
    installFakeGame(dir);
    writeGameFolder(dir + "/Game");
    // The folder is renamed first, so the second rename already has to use the new spelling
    // "MarrowFall" in both of its paths.
    ASSERT_TRUE(platform::renamePath(dir + "/Game/marrowfall", dir + "/Game/MarrowFall"));
    ASSERT_TRUE(
        platform::renamePath(dir + "/Game/MarrowFall/gameinfo.xtx", dir + "/Game/MarrowFall/GameInfo.xtx"));
    ASSERT_TRUE(platform::createDirs(dir + "/Logs"));
    ScopedEnv env(EnvVars{{"FAKE_MRF_LOGS", "Logs"}, {"FAKE_MRF_CRASH", "fault in client_360.dll"}});
    FakeWindowHost host;
    App app(&host);
    setInstallDir(app, dir);
    auto launched = app.Launch();
    ASSERT_TRUE(launched) << launched.error().message;

    auto events = runUntilGameExit(host);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "onGameExit");
    // The log is shorter than 1800 bytes, so it arrives whole, without "..." in front.
    EXPECT_EQ(events[0].payload.dump(), json({{"code", 0}, {"crash", "fault in client_360.dll"}}).dump());
    EXPECT_TRUE(platform::pathExists(dir + "/Game/MarrowFall/GameInfo.xtx.orig")) << "mods were applied";
    // Guards against a second, lower-case folder being made beside "Game", which a case-sensitive
    // file system would allow.
    EXPECT_FALSE(platform::pathExists(dir + "/game"));
}

namespace {

// The first bytes of a Windows program: never run, a fake runner stands in for Wine.
std::string peHead() {
    std::string b(0x80, '\0');
    // Bytes 60 to 63 hold the little-endian offset of the PE header. 0x80 goes into byte 60 and
    // the other three stay zero, which points at byte 128, where this block ends and the signature
    // is appended.
    b[0] = 'M';
    b[1] = 'Z';
    b[60] = char(0x80);
    // The explicit length 4 keeps the two zero bytes of the signature; built from the plain
    // literal, the string would end after "PE".
    return b + std::string("PE\0\0", 4) + std::string(64, '\0');
}

// A fake "wine" in a private folder: it records how it was started, makes the prefix, waits for the file
// "go" beside the record, stamps the prefix as ready, waits for "go2" and ends with code 5.
std::string writeFakeWine(const std::string &bin, const std::string &record) {
    std::string path = bin + "/wine";
    // A version query is answered before anything is recorded, so it cannot be taken for the
    // start. The record is written under a temporary name and then moved, so a reader sees it
    // complete or not at all. Tools are called by their full path because the test's PATH holds
    // just this folder. The fifth field of /proc/<pid>/stat is the process group. The record path
    // stands in single quotes and must not contain one.
    writeText(path,
              "#!/bin/sh\n[ \"$1\" = --version ] && { echo wine-8.0; exit 0; }\n"
              "{ printf '%s\\n' \"args=$*\" \"WINEPREFIX=$WINEPREFIX\" \"WINEDEBUG=$WINEDEBUG\""
              " \"WINEDLLOVERRIDES=$WINEDLLOVERRIDES\" \"pid=$$\" \"pgid=$(/bin/cut -d' ' -f5 "
              "/proc/$$/stat)\"; } > '" +
                  record + ".tmp'\n/bin/mv '" + record + ".tmp' '" + record +
                  "'\n"
                  "/bin/mkdir -p \"$WINEPREFIX\"\n"
                  "while [ ! -e '" +
                  record +
                  ".go' ]; do /bin/sleep 0.02; done\n/bin/touch \"$WINEPREFIX/.update-timestamp\"\n" +
                  "while [ ! -e '" + record + ".go2' ]; do /bin/sleep 0.02; done\nexit 5\n");
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
    return path;
}

}  // namespace

TEST(Launch, AWindowsBuildStartsThroughItsRunnerAndThePageHearsThePrefixIsReady) {
    Install in;
    writeText(in.dir + "/mrf.exe", peHead());
    std::string bin = in.t / "bin";
    writeFakeWine(bin, in.record());
    // PATH holds the fake alone and HOME is a private folder, so a Wine or Steam installed on the
    // test machine cannot be picked instead.
    ScopedEnv env(EnvVars{
        {"PATH", bin}, {"HOME", in.t / "home"}, {"WINEDLLOVERRIDES", ""}, {"MRF_LAUNCHER_DEBUG", ""}});
    FakeWindowHost host;
    App app(&host);
    setInstallDir(app, in.dir);
    auto launched = app.Launch();
    ASSERT_TRUE(launched) << launched.error().message;
    // The script is still held before its first stamp, so the prefix cannot be ready yet and the
    // state has to say so.
    EXPECT_TRUE(app.state().Preparing);

    std::string rec = waitForLines(in.record());
    std::string exe = "Z:" + in.dir + "/mrf.exe";
    // The same conversion the launcher makes for the program's path: "Z:/tmp/a/mrf.exe" becomes
    // "Z:\tmp\a\mrf.exe".
    std::replace(exe.begin(), exe.end(), '/', '\\');
    // The 4 skips "pid=" itself. The later "pgid=" line does not contain that text, so the search
    // finds the right number.
    int pid = std::atoi(rec.c_str() + rec.find("pid=") + 4);
    // A process group id equal to the process id means that the runner leads its own group.
    // "mscoree,mshtml=" is Wine's way to switch these two libraries off.
    EXPECT_EQ(rec, "args=" + exe + "\nWINEPREFIX=" + in.dir +
                       "/prefix\nWINEDEBUG=-all\nWINEDLLOVERRIDES=mscoree,mshtml=\npid=" +
                       std::to_string(pid) + "\npgid=" + std::to_string(pid) + "\n")
        << "in a group of its own";

    // Releases the script's first loop. It then stamps the prefix and goes on waiting for "go2",
    // so the onState below comes while the game still runs.
    writeText(in.record() + ".go", "");
    ASSERT_TRUE(host.runUntil([](const std::vector<std::string> &s) { return hasEvent(s, "onState"); }, 20s));
    auto events = host.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["running"], true);
    EXPECT_FALSE(events[0].payload.contains("preparing")) << "the prefix is ready";

    writeText(in.record() + ".go2", "");
    // The onState from before is still in the list, so its presence proves nothing. The condition
    // asks for an onGameExit and for an onState as the latest script, which is the one sent after
    // the end.
    ASSERT_TRUE(host.runUntil(
        [](const std::vector<std::string> &s) {
            return hasEvent(s, "onGameExit") && s.back().starts_with("window.onState ");
        },
        20s));
    events = host.events();
    // In order: onState for the ready prefix, onGameExit, and onState for the ended game. The code
    // 5 below is the script's own exit code, passed on unchanged.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].payload.dump(), R"({"code":5,"crash":""})");
}

TEST(Launch, AWindowsBuildWithoutARunnerIsRefusedBeforeAnyFileIsTouched) {
    Install in;
    writeText(in.dir + "/mrf.exe", peHead());
    // PATH names a folder that was not made and HOME has no Steam in it, so the search comes back
    // empty even on a machine that has Wine.
    ScopedEnv env(EnvVars{{"PATH", in.t / "empty"}, {"HOME", in.t / "home"}});
    FakeWindowHost host;
    App app(&host);
    setInstallDir(app, in.dir);
    auto launched = app.Launch();
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().message,
              "mrf.exe is a Windows program and no Wine or Proton was found - install Wine (for example "
              "with: sudo apt install wine) or Proton, or choose a runner on the Play page");
    // The .orig file is the backup made when the mods are applied, so its absence shows that the
    // launch stopped before that step.
    EXPECT_FALSE(fs::exists(in.dir + "/game/marrowfall/gameinfo.xtx.orig")) << "the mods were not applied";
    EXPECT_FALSE(fs::exists(in.dir + "/Build Shader Cache.sh"));
    EXPECT_FALSE(app.gameRunning());
}
