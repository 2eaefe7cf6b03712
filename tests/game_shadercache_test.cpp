// The shader cache builder: campaign maps, the files the game writes, builds driven through the stand-in
// game, the status the window polls, and emptying the cache folder.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/format.h"
#include "base/paths.h"
#include "core/install_lock.h"
#include "game/shadercache.h"
#include "mods/apply.h"
#include "platform/platform.h"
#include "support/game_fixture.h"
#include "support/scoped_env.h"
#include "support/testutil.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// An install folder with the stand-in game and three campaign maps.
struct Install {
    // Members are set up in declaration order and dir is computed from t, so t has to stay above
    // it.
    TempDir t;
    std::string dir = t / "MRF PC Port";
    Install() {
        installFakeGame(dir);
        // The maps are empty files because the list of campaign maps is taken from file names
        // alone. Three maps is the total that later tests expect from status().
        for (const char *m : {"c1_intro", "c2_bridge", "c3_end"})
            writeText(dir + "/game/marrowfall/maps/" + m + ".360.bsp", "");
    }
    std::string record() const { return t / "record.txt"; }
};

// Polls until the build has ended, giving its final status.
PrecacheStatus waitForEnd(shaderCache &sc) {
    // A thousand rounds of 10 ms give the build about ten seconds. Any state other than the three
    // final ones, such as "starting" or "running", keeps the loop going.
    for (int i = 0; i < 1000; ++i) {
        PrecacheStatus s = sc.status();
        if (s.State == "done" || s.State == "failed" || s.State == "cancelled") return s;
        std::this_thread::sleep_for(10ms);
    }
    // A fatal ASSERT cannot be used in a function that returns a value, so the failure is recorded
    // here and an empty status goes back. Its empty State then fails the caller's comparison as
    // well.
    ADD_FAILURE() << "the build did not end";
    return {};
}

// Takes the place of the mod step in tests that are not about mods: it reports success and leaves
// the install folder alone.
Status noMods(const std::string &) {
    return ok();
}

}  // namespace

// Each name probes one rule. The suffix ".360.bsp" matches in any letter case and has to end the
// name, so "c3_end.bsp" and "c4.360.bsp.bak" drop out. "credits" and names starting with "test"
// are left out, while "mytest" stays. An empty stem is no map, and "a,b" is refused; the run
// settings join map names with commas, where it would read as two maps.
TEST(CampaignMaps, KeepsCampaignMapsInLowerCaseAndSorted) {
    TempDir t;
    for (const char *name : {"C2_Bridge.360.BSP", "c1_intro.360.bsp", "credits.360.bsp",
                             "Test_lighting.360.bsp", "testbed.360.bsp", "c3_end.bsp", "c4.360.bsp.bak",
                             "notes.txt", ".360.bsp", "a,b.360.bsp", "z_last.360.bsp", "mytest.360.bsp"})
        writeText(t / "game/marrowfall/maps/" + name, "");
    EXPECT_EQ(CampaignMaps(t.path()),
              (std::vector<std::string>{"c1_intro", "c2_bridge", "mytest", "z_last"}));
    // A folder without maps, or no folder at all, gives an empty list and not an error; start()
    // turns that into its own message.
    EXPECT_TRUE(CampaignMaps(t / "missing").empty());
}

TEST(ShaderCacheFiles, ReadPathsTakesNameValueLinesAndLaterOnesWin) {
    TempDir t;
    // The text mixes both line endings, a value with a second "=", a line without one, a blank
    // line, a repeated name and a last line without a line break.
    writeText(
        t / "logs/paths.txt",
        "cache_root=/old\r\n  shader_dir = /a=b  \nno separator\n\ncache_root=/games/cache dir\n=empty name");
    auto p = readPaths(t.path());
    EXPECT_EQ(p["cache_root"], "/games/cache dir");
    // Blanks are trimmed from the whole line before it is split at its first "=". So "  shader_dir
    // = /a=b  " loses its outer blanks but keeps those next to the separator: the name ends in a
    // space and the value starts with one.
    EXPECT_EQ(p["shader_dir "], " /a=b");
    EXPECT_EQ(p[""], "empty name");
    // The three names are "cache_root", "shader_dir " and the empty one. Lines without "=" add no
    // entry, and the repeated cache_root replaces its first value.
    EXPECT_EQ(p.size(), 3u);
    EXPECT_TRUE(readPaths(t / "missing").empty());
}

TEST(ShaderCacheFiles, ProgressDecodesAnyCaseAndRefusesWrongTypes) {
    // Names match in any letter case, 12.0 passes as a whole number, and the unknown "extra" is
    // skipped without spoiling the rest.
    auto s = decodePrecache(R"({"State":"running","INDEX":3,"total":12.0,"map":"c2","phase":"looking",
                               "pipelines":1234,"elapsed":61.5,"percent":17,"message":"m","cache_mb":2.5,
                               "cache_path":"/c","extra":[1]})");
    EXPECT_EQ(s.State, "running");
    EXPECT_EQ(s.Index, 3);
    EXPECT_EQ(s.Total, 12);
    EXPECT_EQ(s.Pipelines, 1234);
    EXPECT_DOUBLE_EQ(s.Elapsed, 61.5);
    EXPECT_EQ(s.CachePath, "/c");
    // One fault voids the whole record. The first case has a valid state next to an index given as
    // text, and State still comes back empty, so no half-decoded progress can reach the window.
    // The others are a fractional index, an array in place of an object, text after the object, a
    // file cut off in mid-write and an empty file.
    for (const char *bad : {R"({"state":"running","index":"3"})", R"({"index":2.5})", R"([1,2])",
                            R"({"state":"done"} trailing)", "{\"state\":\"do", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(decodePrecache(bad).State, "");
        EXPECT_EQ(decodePrecache(bad).Index, 0);
    }
}

TEST(ShaderCacheFiles, StatusJsonKeepsTheRecordOrder) {
    PrecacheStatus s;
    s.State = "running";
    s.Index = 2;
    s.Total = 4;
    s.Percent = 28.5;
    s.CacheMB = 100;
    // Comparing the dumped text, not the parsed values, pins the order of the names too. Empty
    // strings and zeros are written out, so a reader finds all eleven names in the record.
    EXPECT_EQ(toJson(s).dump(),
              R"({"state":"running","index":2,"total":4,"map":"","phase":"","pipelines":0,"elapsed":0,)"
              R"("percent":28.5,"message":"","cache_mb":100,"cache_path":""})");
}

TEST(ShaderCacheFiles, BuildRunSettingsAppendTheBuilderBlock) {
    // The settings given here lack a final line break, so one is added before the block; otherwise
    // the block's first line would run on from "store_shaders=false". The player's line is kept,
    // and the block's "store_shaders=true" comes after it.
    EXPECT_EQ(buildRunSettings("fov=90\r\nstore_shaders=false", {"c1", "c2"}),
              "fov=90\r\nstore_shaders=false\r\n# --- shader cache builder ---\r\nmrf_precache_maps=c1,c2\r\n"
              "mrf_mod_launch_options=-novid\r\nmrf_skip_press_start=true\r\nstore_shaders=true\r\n"
              "mrf_shader_toast=true\r\n");
}

TEST(ShaderCacheFiles, DirSizeCountsFilesButFollowsNoLinks) {
    TempDir t;
    // 1048576 bytes are 1 MB and 524288 are 0.5 MB, which makes the 1.5 expected below.
    writeText(t / "cache/a.bin", std::string(1048576, 'a'));
    writeText(t / "cache/sub/deeper/b.bin", std::string(524288, 'b'));
    writeText(t / "outside/big.bin", std::string(4 << 20, 'x'));
    fs::create_directory_symlink(t / "outside", t / "cache/link-to-dir");
    fs::create_symlink(t / "outside/big.bin", t / "cache/link-to-file");
    // A symbolic link's own size is the length of the path it holds, so each link adds just those
    // few bytes. Had the links been followed, the 4 MB file outside would have been counted for
    // each of them.
    double linkBytes = double((t / "outside").size() + (t / "outside/big.bin").size());
    EXPECT_DOUBLE_EQ(dirSizeMB(t / "cache"), 1.5 + linkBytes / 1048576.0);
    EXPECT_EQ(dirSizeMB(t / "missing"), 0);
}

TEST(ShaderCacheShortcut, ScriptStartsThisLauncherWithoutInterpretingItsPath) {
    TempDir t;
    writeShaderCacheShortcut(t.path());
    // The shortcut names the running program, which here is the test binary itself.
    std::string self = *platform::selfExePath();
    std::string script = t / "Build Shader Cache.sh";
    EXPECT_EQ(readText(script),
              "#!/bin/sh\n# Compiles all of the game's shaders once so play-throughs do not "
              "stutter.\nexec '" +
                  self + "' '--shader-cache'\n");
    struct stat st;
    ASSERT_EQ(::stat(script.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);

    // A program path full of shell syntax is started as it is.
    std::string odd = t / "it's \"$(touch pwned)\" `x` $HOME; a";
    // This program writes its own path and its arguments, one per line, to "rec" in the folder
    // above its own. That shows what the shell really started.
    writeText(odd + "/prog", "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$(dirname \"$0\")/../rec\"\n");
    fs::permissions(odd + "/prog", fs::perms::owner_all);
    auto s = platform::starterScript("Open", "comment", odd + "/prog", "--shader-cache");
    writeText(t / s.fileName, s.text);
    // The script is handed to /bin/sh as an argument, so the file written by the test needs no
    // execute permission.
    auto r = runProgram("/bin/sh", {t / s.fileName});
    EXPECT_EQ(r.code, 0) << r.err;
    // An exact match means that the quote, the backquotes, $HOME and the semicolon all reached
    // exec as plain characters, and that one argument followed. Any expansion would have changed
    // the first line or kept the program from being found.
    EXPECT_EQ(readText(t / "rec"), odd + "/prog\n--shader-cache\n");
    EXPECT_FALSE(fs::exists(t / "pwned"));

    writeShaderCacheShortcut("");  // no folder: nothing is written anywhere
    EXPECT_FALSE(fs::exists("Build Shader Cache.sh"));
}

TEST(ShaderCache, StatusBeforeTheFirstBuildIsIdleWithTheMapCount) {
    Install in;
    // A finished record from an earlier run lies on disk, yet the status stays idle with index and
    // percent at 0: without a build of its own, the object does not pass that progress on. The
    // cache path and size are still read from paths.txt.
    writeText(in.dir + "/logs/precache.json", R"({"state":"done","index":3,"total":3,"percent":100})");
    writeText(in.dir + "/logs/paths.txt", "cache_root=" + in.t / "cache" + "\n");
    writeText(in.t / "cache/x.bin", std::string(2 << 20, 'x'));
    shaderCache sc(in.dir, noMods);
    PrecacheStatus s = sc.status();
    EXPECT_EQ(s.State, "idle");
    EXPECT_EQ(s.Total, 3);
    EXPECT_EQ(s.Index, 0);
    EXPECT_EQ(s.Percent, 0);
    EXPECT_EQ(s.CachePath, in.t / "cache");
    EXPECT_DOUBLE_EQ(s.CacheMB, 2);
    sc.cancel();  // no build: nothing changes
    EXPECT_EQ(sc.status().State, "idle");
}

// start() checks for the game first, then for campaign maps, and applies the mods last. The test
// breaks these from the last to the first, so each new start() stops one check earlier than the
// one before.
TEST(ShaderCache, StartRefusals) {
    Install in;
    int applied = 0;
    shaderCache sc(in.dir, [&](const std::string &dir) -> Status {
        ++applied;
        EXPECT_EQ(dir, in.dir);
        return fail("mod \"x\" has a broken manifest");
    });
    auto s = sc.start();
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "could not apply mods: mod \"x\" has a broken manifest");
    EXPECT_EQ(applied, 1);

    fs::remove_all(in.dir + "/game/marrowfall/maps");
    // The maps folder exists again but holds just a map that is not part of the campaign, which
    // counts the same as having none.
    writeText(in.dir + "/game/marrowfall/maps/credits.360.bsp", "");
    EXPECT_EQ(sc.start().error().message, "no campaign maps found in the install folder");
    // The maps are still missing at this point, so getting the install message proves that this
    // check comes first.
    fs::remove(in.dir + "/mrf.exe");
    EXPECT_EQ(sc.start().error().message,
              "the port is not installed yet - install it with the launcher first");
    EXPECT_EQ(applied, 1) << "the earlier checks come before the mods";
    EXPECT_EQ(sc.status().State, "idle") << "a failed start changes nothing";
}

TEST(ShaderCache, BuildThatFinishesReportsDone) {
    Install in;
    writeText(in.dir + "/mrf_settings.ini", "fov=90\r\n");
    writeText(in.dir + "/logs/precache.json", R"({"state":"done"})");  // from an earlier build
    // The variables are set before start() so that the game inherits them. The 300 ms keep it
    // running while the test looks at the "starting" status and tries a second start.
    ScopedEnv env(
        EnvVars{{"FAKE_MRF_RECORD", in.record()},
                {"FAKE_MRF_RUN_MS", "300"},
                {"FAKE_MRF_PRECACHE_END", R"({"state":"done","index":3,"total":3,"map":"c3_end"})"}});
    shaderCache sc(in.dir, noMods);
    ASSERT_TRUE(sc.start());
    PrecacheStatus running = sc.status();
    EXPECT_EQ(running.State, "starting") << "the old progress file was removed";
    // No progress has been written yet, so this total comes from the three maps found in the
    // install folder.
    EXPECT_EQ(running.Total, 3);
    EXPECT_EQ(sc.start().error().message, "already running");

    PrecacheStatus s = waitForEnd(sc);
    EXPECT_EQ(s.State, "done");
    // The final record carries no percent; 100 follows from its state being "done".
    EXPECT_EQ(s.Percent, 100);
    EXPECT_EQ(s.Map, "c3_end");
    EXPECT_EQ(s.Message, "");
    std::string settings = in.dir + "/logs/precache_settings.ini";
    // The build gets a settings file of its own in the log folder: the text of mrf_settings.ini
    // followed by the builder block.
    EXPECT_EQ(readText(settings), buildRunSettings("fov=90\r\n", {"c1_intro", "c2_bridge", "c3_end"}));
    std::string rec = readText(in.record());
    // The line breaks in the searched text make both entries whole lines and tie them together:
    // the game ran in the install folder, and the settings file was its first argument.
    EXPECT_NE(rec.find("\ncwd=" + in.dir + "\narg=--mrf_settings_file=" + settings + "\n"), std::string::npos)
        << rec;
}

TEST(ShaderCache, GameThatEndsEarlyReportsFailed) {
    // What counts is the progress record, not how the process ended. A last record still at
    // "running", a death by signal and an exit code of 0 without a "done" record all become
    // "failed" with the same message.
    for (auto [name, value] : std::initializer_list<std::pair<const char *, const char *>>{
             {"FAKE_MRF_PRECACHE_END", R"({"state":"running","index":2,"total":3})"},
             {"FAKE_MRF_SIGNAL", "11"},
             {"FAKE_MRF_EXIT", "0"}}) {
        SCOPED_TRACE(name);
        Install in;
        ScopedEnv env(EnvVars{{name, value}});
        shaderCache sc(in.dir, noMods);
        ASSERT_TRUE(sc.start());
        PrecacheStatus s = waitForEnd(sc);
        EXPECT_EQ(s.State, "failed");
        EXPECT_EQ(s.Message,
                  "The game closed before the cache was finished. Shaders compiled so far are kept - run it "
                  "again to continue.");
    }
}

TEST(ShaderCache, PercentWeighsThePhaseOfTheCurrentMap) {
    Install in;
    // The game has to outlive all the cases, because the test itself writes the progress file
    // while the build counts as running.
    ScopedEnv env(EnvVars{{"FAKE_MRF_RUN_MS", "30000"}});
    shaderCache sc(in.dir, noMods);
    ASSERT_TRUE(sc.start());
    struct Case {
        const char *progress;
        double want;
    };
    // Percent is the finished maps plus a share of the current one, over the total. For index 3 of
    // 10, "looking" counts 0.6 of a map, giving (2 + 0.6) / 10 = 26; "compiling" counts 0.85,
    // giving 28.5; "loading" counts nothing, giving 20. Index 0 gives 0 and not a negative number,
    // and "done" gives 100 whatever the index. The last case has no total, so the build's three
    // maps are used: (1 + 0.6) / 3.
    for (auto [progress, want] : std::initializer_list<Case>{
             {R"({"state":"running","index":3,"total":10,"phase":"looking"})", 26},
             {R"({"state":"running","index":3,"total":10,"phase":"compiling"})", 28.5},
             {R"({"state":"running","index":3,"total":10,"phase":"loading"})", 20},
             {R"({"state":"running","index":0,"total":10,"phase":"looking"})", 0},
             {R"({"state":"done","index":3,"total":10})", 100},
             {R"({"state":"running","index":2,"phase":"looking"})", 100 * 1.6 / 3}}) {  // total of the build
        SCOPED_TRACE(progress);
        writeText(in.dir + "/logs/precache.json", progress);
        PrecacheStatus s = sc.status();
        EXPECT_DOUBLE_EQ(s.Percent, want);
        EXPECT_GT(s.Elapsed, 0);
    }
    // A progress file that cannot be decoded is treated like one not written yet: the state falls
    // back to "starting" and the total to the build's map count.
    writeText(in.dir + "/logs/precache.json", "not json");
    PrecacheStatus s = sc.status();
    EXPECT_EQ(s.State, "starting");
    EXPECT_EQ(s.Total, 3);
    sc.cancel();
}

TEST(ShaderCache, CancelKillsTheBuildsGameAndOnlyThatProcess) {
    Install in;
    ScopedEnv env(EnvVars{{"FAKE_MRF_RECORD", in.record()}, {"FAKE_MRF_RUN_MS", "30000"}});
    // The bystander is the same program started in the same folder, so a cancel that looked for
    // the game by name or path would end it too.
    auto bystander = platform::startProcess(in.dir + "/mrf.exe", {}, in.dir);
    ASSERT_TRUE(bystander);
    shaderCache sc(in.dir, noMods);
    ASSERT_TRUE(sc.start());
    int pid = -1;
    for (int i = 0; i < 500 && pid < 0; ++i) {  // two processes append to the record; find the build's
        std::string rec = readText(in.record());
        // Each process adds a "pid=" entry. The number starts four characters after the match, and
        // the bystander's own id is skipped, which leaves the build's game.
        for (size_t at = rec.find("pid="); at != std::string::npos; at = rec.find("pid=", at + 1)) {
            int p = std::atoi(rec.c_str() + at + 4);
            if (p != (*bystander)->id()) pid = p;
        }
        if (pid < 0) std::this_thread::sleep_for(10ms);
    }
    // Stops the test if the game never recorded itself, since the later check that the process is
    // gone would mean nothing then.
    ASSERT_GT(pid, 0);

    sc.cancel();
    // cancel returns once the killed game has been collected: the status says so at once.
    PrecacheStatus now = sc.status();
    EXPECT_EQ(now.State, "cancelled");
    EXPECT_EQ(now.Message, "Cancelled. Shaders compiled so far are kept.");
    // Asked again, the status must stay "cancelled": the killed game also ended without a "done"
    // record, which would otherwise read as "failed".
    PrecacheStatus s = waitForEnd(sc);
    EXPECT_EQ(s.State, "cancelled");
    EXPECT_EQ(s.Message, "Cancelled. Shaders compiled so far are kept.");
    EXPECT_FALSE(processExists(pid));
    // A wait of 0 ms merely asks whether the process has ended.
    EXPECT_FALSE((*bystander)->waitFor(0ms)) << "the other game runs on";
    (*bystander)->kill();
    (*bystander)->wait();

    // A new build may start after a cancelled one.
    ScopedEnv quick(EnvVars{{"FAKE_MRF_RUN_MS", "0"}, {"FAKE_MRF_PRECACHE_END", R"({"state":"done"})"}});
    // The inner variables replace the 30 second run, so this second build on the same object ends
    // by itself.
    ASSERT_TRUE(sc.start());
    EXPECT_EQ(waitForEnd(sc).State, "done");
}

TEST(ShaderCache, ClosingTheBuilderKillsItsGame) {
    Install in;
    ScopedEnv env(EnvVars{{"FAKE_MRF_RECORD", in.record()}, {"FAKE_MRF_RUN_MS", "120000"}});
    // Held by pointer so that the test decides when the builder is destroyed and can time it.
    auto sc = std::make_unique<shaderCache>(in.dir, noMods);
    ASSERT_TRUE(sc->start());
    int pid = recordedPid(in.record());
    ASSERT_GT(pid, 0);
    auto before = std::chrono::steady_clock::now();
    sc.reset();
    // The game would run for 120 seconds. The limit of 60 leaves a slow machine ample room and
    // still catches a destructor that waits for the game to finish.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 60s)
        << "closing waited for the game instead of ending it";
    EXPECT_FALSE(processExists(pid));
}

TEST(ShaderCache, DeleteCacheEmptiesTheReportedFolderOnly) {
    Install in;
    std::string cache = in.t / "cache";
    writeText(cache + "/a.bin", "a");
    writeText(cache + "/sub/deep/b.bin", "b");
    writeText(in.t / "outside/keep.txt", "keep");
    // One link lies in a subfolder and one at the top. Emptying has to remove the links themselves
    // and leave what they point to.
    fs::create_directory_symlink(in.t / "outside", cache + "/sub/link-to-dir");
    fs::create_symlink(in.t / "outside/keep.txt", cache + "/link-to-file");
    // The reported path is untidy on purpose: "cache/./sub/..//" has to be reduced to the cache
    // folder before it is used.
    writeText(in.dir + "/logs/paths.txt", "cache_root=" + cache + "/./sub/..//\n");
    shaderCache sc(in.dir, noMods);
    ASSERT_TRUE(sc.deleteCache());
    EXPECT_TRUE(fs::is_directory(cache)) << "the folder itself stays";
    EXPECT_TRUE(fs::is_empty(cache));
    EXPECT_EQ(readText(in.t / "outside/keep.txt"), "keep");

    writeText(in.dir + "/logs/paths.txt", "cache_root=" + in.t / "missing" + "\n");
    EXPECT_TRUE(sc.deleteCache()) << "a missing folder is nothing to do";
}

TEST(ShaderCache, DeleteCacheRefusals) {
    Install in;
    shaderCache sc(in.dir, noMods);
    EXPECT_EQ(sc.deleteCache().error().message,
              "the game has not reported its cache folder yet - start the game once first");
    // A cache_root without a value counts as not reported. It must not be taken for a path.
    writeText(in.dir + "/logs/paths.txt", "cache_root=\n");
    EXPECT_EQ(sc.deleteCache().error().message,
              "the game has not reported its cache folder yet - start the game once first");

    std::string home = cleanPath(platform::homeDir());
    // A Windows build reports paths as its prefix shows them; its drive roots are refused too.
    fs::create_directories(in.dir + "/prefix/dosdevices");
    fs::create_directories(in.dir + "/prefix/drive_c");
    // Drive letters are resolved through the links in dosdevices. C: gets one here; Z: gets none
    // and still has to lead to "/".
    fs::create_directory_symlink("../drive_c", in.dir + "/prefix/dosdevices/c:");
    struct Case {
        std::string root, shown;
    };
    // The second text is the path as the message shows it, after drive letters are mapped and "."
    // and ".." are worked out: "//x/.." becomes "/" and "/tmp/../etc" becomes "/etc". Refused are
    // the root, folders directly below it, relative paths, the prefix's drive folder and the home
    // folder. The line break in the "b" case merely ends the line early, so it is missing from the
    // shown path, while the tab is kept.
    for (const auto &[root, shown] : std::vector<Case>{{"/", "/"},
                                                       {R"(Z:\)", "/"},
                                                       {R"(Z:\usr)", "/usr"},
                                                       {R"(C:\)", in.dir + "/prefix/drive_c"},
                                                       {"/ab", "/ab"},
                                                       {"//x/..", "/"},
                                                       {"cache", "cache"},
                                                       {"./logs/../cache", "cache"},
                                                       {"/usr", "/usr"},
                                                       {"/tmp/../etc", "/etc"},
                                                       {home, home},
                                                       {"/a \"b\"\n", "/a \"b\""},
                                                       {"/x\ty", "/x\ty"}}) {
        SCOPED_TRACE(root);
        writeText(in.dir + "/logs/paths.txt", "cache_root=" + root + "\n");
        auto s = sc.deleteCache();
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message, "refusing to delete " + quote(shown));
    }

    // Reported through the prefix's drive C:, the folder is emptied where it lies.
    writeText(in.dir + "/prefix/drive_c/users/p/shaders/a.bin", "a");
    writeText(in.dir + "/logs/paths.txt", "cache_root=C:\\users\\p\\shaders\n");
    ASSERT_TRUE(sc.deleteCache());
    EXPECT_FALSE(fs::exists(in.dir + "/prefix/drive_c/users/p/shaders/a.bin"));
    EXPECT_TRUE(fs::exists(in.dir + "/prefix/drive_c/users/p/shaders"));
    EXPECT_EQ(sc.status().CachePath, in.dir + "/prefix/drive_c/users/p/shaders");

    writeText(in.dir + "/logs/paths.txt", "cache_root=" + in.t / "cache" + "\n");
    writeText(in.t / "cache/a.bin", "a");
    ScopedEnv env(EnvVars{{"FAKE_MRF_RUN_MS", "30000"}});
    ASSERT_TRUE(sc.start());
    // While the object's own build runs, the cache is refused and left as it is, so files are not
    // removed under a game that is writing them.
    EXPECT_EQ(sc.deleteCache().error().message, "stop the game first");
    EXPECT_TRUE(fs::exists(in.t / "cache/a.bin"));
    sc.cancel();
}

// Whatever "cache_root" says and whatever links lie on the way, only a shader cache folder is emptied: a
// prefix's user folders lead to the home folder and the desktop's folders, which stay, as do the install
// folder, its parts and the launcher's configuration folder, and every folder holding one of them.
TEST(ShaderCache, DeleteCacheEmptiesOnlyAShaderCacheWhereverLinksLead) {
    TempDir t;
    const std::string home = t / "home", dir = t / "MRF PC Port", config = t / "config/MRFPCPort";
    installFakeGame(dir);
    writeText(home + "/keep.txt", "home");
    writeText(home + "/Docs/letter.txt", "docs");
    writeText(t / "music/song.txt", "music");
    // One entry is written relative to $HOME and the other as a full path, so both forms have to
    // be understood for Docs and music to be kept.
    writeText(t / "config/user-dirs.dirs",
              "# written by the desktop\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_MUSIC_DIR=\"" + t / "music" +
                  "\"\n");
    writeText(config + "/launcher.json", "{}");
    // The prefix's user folders link to the desktop's folders, as Wine makes them.
    const std::string user = dir + "/prefix/drive_c/users/player";
    fs::create_directories(user + "/AppData/Local/mrf/shaders");
    fs::create_directories(dir + "/prefix/dosdevices");
    fs::create_directory_symlink("../drive_c", dir + "/prefix/dosdevices/c:");
    fs::create_directory_symlink(home + "/Docs", user + "/Documents");
    fs::create_directory_symlink(home, user + "/Desktop");
    fs::create_directory_symlink(t / "music", user + "/Music");
    fs::create_directory_symlink(home, t / "to-home");
    // HOME points at a throwaway folder, so a wrong deletion could not reach the real one, and
    // XDG_CONFIG_HOME leads to the user-dirs.dirs written above.
    ScopedEnv env(EnvVars{{"HOME", home}, {"XDG_CONFIG_HOME", t / "config"}});
    // The configuration folder is passed in as the last argument; the last two cases expect it and
    // the folder holding it to be refused.
    shaderCache sc(dir, noMods, claimInstallFolder, {}, {config});

    struct Case {
        std::string root, shown;
    };
    // Here the shown path is the one reached after links are followed, so "to-home/Docs" is
    // reported as the Docs folder in home. In "Documents\.." the ".." is taken off the text before
    // any link is followed, which gives the player's folder; following the link first would have
    // ended in home.
    for (const auto &[root, shown] : std::vector<Case>{{R"(C:\users\player\Documents)", home + "/Docs"},
                                                       {R"(C:\users\player\Desktop)", home},
                                                       {R"(C:\users\player\Music)", t / "music"},
                                                       {R"(C:\users\player)", user},
                                                       {R"(C:\users)", dir + "/prefix/drive_c/users"},
                                                       {R"(C:\users\player\Documents\..)", user},
                                                       {windowsPath(home + "/Docs"), home + "/Docs"},
                                                       {home + "/Docs/../", home},
                                                       {t / "to-home", home},
                                                       {t / "to-home/Docs", home + "/Docs"},
                                                       {dir, dir},
                                                       {dir + "/game", dir + "/game"},
                                                       {dir + "/game/mods", dir + "/game/mods"},
                                                       {dir + "/logs", dir + "/logs"},
                                                       {dir + "/prefix", dir + "/prefix"},
                                                       {R"(C:\)", dir + "/prefix/drive_c"},
                                                       {t.path(), t.path()},
                                                       {config, config},
                                                       {t / "config", t / "config"}}) {
        SCOPED_TRACE(root);
        writeText(dir + "/logs/paths.txt", "cache_root=" + root + "\n");
        auto s = sc.deleteCache();
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message, "refusing to delete " + quote(shown));
    }
    // A refusal message alone would not show that the files survived, so their contents are read
    // back.
    EXPECT_EQ(readText(home + "/keep.txt"), "home");
    EXPECT_EQ(readText(home + "/Docs/letter.txt"), "docs");
    EXPECT_EQ(readText(t / "music/song.txt"), "music");
    EXPECT_EQ(readText(config + "/launcher.json"), "{}");
    EXPECT_TRUE(fs::exists(dir + "/mrf.exe"));

    // True caches are emptied: in the prefix, in the home folder, and through a link to one.
    fs::create_directory_symlink(t / "real-cache", t / "cache-link");
    // The target of cache-link does not exist when the link is made. It appears when the loop
    // writes pipeline.bin into it, before deleteCache() runs.
    for (const auto &[root, folder] : std::vector<Case>{
             {R"(C:\users\player\AppData\Local\mrf\shaders)", user + "/AppData/Local/mrf/shaders"},
             {home + "/.cache/mrf/shaders", home + "/.cache/mrf/shaders"},
             {t / "cache-link", t / "real-cache"}}) {
        SCOPED_TRACE(root);
        writeText(folder + "/pipeline.bin", "x");
        writeText(dir + "/logs/paths.txt", "cache_root=" + root + "\n");
        auto s = sc.deleteCache();
        ASSERT_TRUE(s) << s.error().message;
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_TRUE(fs::is_empty(folder));
    }
    // Emptying through a link clears the target folder and leaves the link in place.
    EXPECT_TRUE(fs::is_symlink(t / "cache-link"));

    // Emptying takes the install folder's lock: another writer holding it keeps the cache as it is.
    writeText(home + "/.cache/mrf/shaders/pipeline.bin", "x");
    writeText(dir + "/logs/paths.txt", "cache_root=" + home + "/.cache/mrf/shaders\n");
    {
        // The lock lasts until the end of this block. Once it is released, the same deleteCache()
        // call below succeeds.
        auto other = lockInstallFolder(dir);
        ASSERT_TRUE(other);
        EXPECT_EQ(sc.deleteCache().error().message, "another launcher is working on this install folder");
        EXPECT_TRUE(fs::exists(home + "/.cache/mrf/shaders/pipeline.bin"));
    }
    EXPECT_TRUE(sc.deleteCache());
    EXPECT_FALSE(fs::exists(home + "/.cache/mrf/shaders/pipeline.bin"));
}

TEST(ShaderCache, BuildsAnInstallWhoseGameFilesUseOtherLetterCase) {
    // Game files copied from a case-insensitive file system, and a log folder the game finds as "Logs".
    TempDir t;
    const std::string dir = t / "MRF PC Port";
    installFakeGame(dir);
    writeGameInfo(dir, "Game/MarrowFall/GameInfo.xtx");
    // The names differ in case on disk, but the builder works with lower case ones, and "Credits"
    // is left out just as "credits" is.
    for (const char *m : {"C1_Intro.360.BSP", "c2_bridge.360.bsp", "Credits.360.bsp"})
        writeText(dir + "/Game/MarrowFall/Maps/" + m, "");
    writeText(dir + "/Logs/precache.json", R"({"state":"done"})");  // from an earlier build
    ScopedEnv env(
        EnvVars{{"FAKE_MRF_LOGS", "Logs"},
                {"FAKE_MRF_RECORD", t / "record.txt"},
                {"FAKE_MRF_PATHS", "cache_root=" + t / "cache" + "\n"},
                {"FAKE_MRF_RUN_MS", "100"},
                {"FAKE_MRF_PRECACHE_END", R"({"state":"done","index":2,"total":2,"map":"c2_bridge"})"}});
    EXPECT_EQ(CampaignMaps(dir), (std::vector<std::string>{"c1_intro", "c2_bridge"}));
    // The real mod step runs here, so that it too has to cope with the mixed case folders. Its
    // result is reduced to success or the error, which is all start() asks for.
    shaderCache sc(dir, [](const std::string &d) -> Status {
        if (auto r = ApplyMods(d); !r) return std::unexpected(r.error());
        return ok();
    });
    ASSERT_TRUE(sc.start());
    EXPECT_EQ(sc.status().State, "starting") << "the old progress file in Logs was removed";

    PrecacheStatus s = waitForEnd(sc);
    EXPECT_EQ(s.State, "done");
    EXPECT_EQ(s.Total, 2);
    EXPECT_EQ(s.CachePath, t / "cache") << "paths.txt read from Logs";
    const std::string settings = dir + "/Logs/precache_settings.ini";
    // This install has no settings of its own, so the builder block is added to an empty text.
    EXPECT_EQ(readText(settings), buildRunSettings("", {"c1_intro", "c2_bridge"}));
    EXPECT_NE(readText(t / "record.txt").find("\narg=--mrf_settings_file=" + settings + "\n"),
              std::string::npos);
    EXPECT_TRUE(platform::pathExists(dir + "/Game/MarrowFall/GameInfo.xtx.orig")) << "mods were applied";
    // The install must not gain a lower case twin of "Logs" or "Game"; on a case-sensitive file
    // system the game's files would then be split between two folders.
    EXPECT_FALSE(platform::pathExists(dir + "/logs"));
    EXPECT_FALSE(platform::pathExists(dir + "/game"));
}

namespace {

// Whether a process runs (a zombie has ended).
bool alive(int pid) {
    std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    // The program name stands in parentheses and may itself contain ")", so the last one is
    // searched for. The state letter follows after a space: in "123 (sh) S 1" the parenthesis is
    // at 7 and the state at 9. A text without ")" counts as an ended process.
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

}  // namespace

TEST(ShaderCache, AWindowsBuildGetsItsSettingsInWindowsFormAndAStopEndsItsGroupAndPrefix) {
    Install in;
    // Builds the smallest header that passes for a Windows program: "MZ" at the start and, at
    // offset 60, the position of the "PE" signature, 0x80, which is exactly where the next text is
    // appended. The signature is given with its length because a plain literal would stop at its
    // first zero byte.
    std::string pe(0x80, '\0');
    pe[0] = 'M';
    pe[1] = 'Z';
    pe[60] = char(0x80);
    writeText(in.dir + "/mrf.exe", pe + std::string("PE\0\0", 4) + std::string(64, '\0'));
    // A fake Wine that starts a helper in its group, records both and waits; a wineserver beside it that
    // records how it was asked to end the prefix.
    std::string bin = in.t / "bin", rec = in.record();
    // The record is written to a temporary name and then moved, so a reader never sees half of it.
    // The final wait keeps the runner alive until it is ended from outside.
    writeText(bin + "/wine",
              "#!/bin/sh\n[ \"$1\" = --version ] && { echo wine-8.0; exit 0; }\n/bin/sleep 600 &\n{ printf "
              "'%s\\n' \"helper=$!\" \"pid=$$\" \"args=$*\"; } > '" +
                  rec + ".tmp'\n/bin/mv '" + rec + ".tmp' '" + rec + "'\nwait\n");
    writeText(bin + "/wineserver",
              "#!/bin/sh\necho \"$* WINEPREFIX=$WINEPREFIX\" > '" + (in.t / "server.txt") + "'\n");
    fs::permissions(bin + "/wine", fs::perms::owner_all, fs::perm_options::add);
    fs::permissions(bin + "/wineserver", fs::perms::owner_all, fs::perm_options::add);
    // PATH holds just the folder with the two fakes, so an installed Wine cannot be picked up.
    // This is why the script calls sleep and mv by their full paths.
    ScopedEnv env(EnvVars{{"PATH", bin}, {"HOME", in.t / "home"}});

    shaderCache sc(in.dir, noMods);
    auto started = sc.start();
    ASSERT_TRUE(started) << started.error().message;
    std::string seen = waitForLines(rec);
    // "helper=" is seven characters long and opens the record; the runner's own id is found by its
    // name.
    int helper = std::atoi(seen.c_str() + 7);
    int runner = std::atoi(seen.c_str() + seen.find("pid=") + 4);
    // Z: stands for the root folder, so the expected text is the install path with "Z:" in front
    // and backslashes throughout. Both the program and the settings file must be passed in this
    // form.
    std::string win = "Z:" + in.dir;
    std::replace(win.begin(), win.end(), '/', '\\');
    EXPECT_NE(seen.find("\nargs=" + win + "\\mrf.exe --mrf_settings_file=" + win +
                        "\\logs\\precache_settings.ini\n"),
              std::string::npos)
        << seen;
    // The helper must be seen running first, or its absence after the cancel would prove nothing.
    ASSERT_TRUE(alive(helper));

    sc.cancel();
    PrecacheStatus end = waitForEnd(sc);
    EXPECT_EQ(end.State, "cancelled");
    // "-k" tells a wineserver to end its prefix, and WINEPREFIX has to name this install's prefix
    // so that other prefixes are left alone.
    EXPECT_EQ(readText(in.t / "server.txt"), "-k WINEPREFIX=" + in.dir + "/prefix\n");
    // The helper is not a child of this test, so its end cannot be waited for directly. Both ids
    // are polled for up to about ten seconds.
    for (int i = 0; i < 1000 && (alive(helper) || alive(runner)); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(alive(runner));
    EXPECT_FALSE(alive(helper)) << "the runner's whole group was ended";
}
