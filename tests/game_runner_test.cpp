// Running a Windows mrf.exe on Linux: the Windows-program check, finding runners in fake Steam folders and
// on a private search path, the program, arguments and environment each kind gets, the Windows form of
// paths, and the player's choice of runner in launcher.json and the state.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/byte_order.h"
#include "core/app.h"
#include "game/runner.h"
#include "support/game_fixture.h"
#include "support/scoped_env.h"
#include "support/testutil.h"
#include "support/xiso_builder.h"

namespace fs = std::filesystem;

namespace {

// The first bytes of a Windows program: the DOS header with the PE header's offset at byte 60.
std::string peHead(uint32_t peOffset = 0x80, std::string_view signature = std::string_view("PE\0\0", 4)) {
    // At least 64 bytes, since the offset field ends at byte 63. With peOffset 64 the signature
    // follows the DOS header directly; with 0x20 the block is still 64 bytes long, so the
    // signature does not lie where the offset points.
    std::string b(std::max<uint32_t>(peOffset, 64), '\0');
    b[0] = 'M';
    b[1] = 'Z';
    std::string off;
    // Little-endian, as the file format wants it: 0x80 becomes the bytes 80 00 00 00. They replace
    // exactly four bytes, so the block keeps its length and the signature still lands at the
    // block's end.
    putLE32(off, peOffset);
    b.replace(60, 4, off);
    // A string_view made with an explicit length carries the two zero bytes of the default
    // signature into the file.
    b += signature;
    b += std::string(64, '\0');
    return b;
}

void writeProgram(const std::string &path, const std::string &text) {
    writeText(path, text);
    // Adds the owner's permissions to those the file has. Without the execute bit findRunners
    // passes the file over, which two of the cases below rely on.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// A runner script that prints a version line.
void writeVersioned(const std::string &path, const std::string &versionLine) {
    // The script prints the same line whatever arguments it gets. The line stands in single quotes
    // for the shell, so it must not contain one itself.
    writeProgram(path, "#!/bin/sh\necho '" + versionLine + "'\n");
}

// A private home folder and search path, and what findRunners makes of them as "kind version path"
// lines, the paths below the sandbox.
struct Sandbox {
    // First, because home and bin are built from its path.
    TempDir t;
    std::string home = t / "home";
    std::string bin = t / "bin";
    // Only the search folder is made. The home folder appears when a case puts something in it, so
    // the empty case also covers a home that does not exist.
    Sandbox() { fs::create_directories(bin); }
    // Both flags are off, as for a player who is not debugging and has set no overrides. PlanRun
    // below turns them on to see what they change.
    RunnerPlaces places() const { return {bin, home, false, false}; }
    // The folder is given relative to home, and the result is the Proton folder, not the script in
    // it. Without a versionFile no file is written, so the version has to come from the folder's
    // name.
    std::string proton(const std::string &folder, const std::string &versionFile = {}) {
        std::string dir = home + "/" + folder;
        writeProgram(dir + "/proton", "#!/bin/sh\n");
        if (!versionFile.empty()) writeText(dir + "/version", versionFile);
        return dir;
    }
    std::string rel(const std::string &path) const {
        // The 1 takes the slash along: with the sandbox at /tmp/ab, "/tmp/ab/bin/wine" becomes
        // "bin/wine". A path outside the sandbox stays as it is and so shows up in a failed
        // comparison.
        return path.starts_with(t.path() + "/") ? path.substr(t.path().size() + 1) : path;
    }
    std::vector<std::string> found() const {
        std::vector<std::string> out;
        for (const Runner &r : findRunners(places())) {
            // An unknown version is an empty string and leaves two spaces in the line, as in the
            // expected "wine  bin/wine".
            std::string line = std::string(runnerKindName(r.kind)) + " " + r.version + " " + rel(r.path);
            if (!r.protonPath.empty()) line += " PROTONPATH=" + rel(r.protonPath);
            out.push_back(line);
        }
        return out;
    }
};

}  // namespace

TEST(IsWindowsProgram, NeedsTheDosAndThePeSignatures) {
    TempDir t;
    struct Case {
        const char *name;
        std::string bytes;
        bool want;
    };
    // The "past the end" case keeps 0x80 bytes while the offset is 0x80 too, so the signature
    // would begin just where the file stops. The "inside the DOS header" case points at byte 32,
    // before the 64-byte header is over. Short and empty files have to give false without reading
    // beyond their end.
    for (const auto &[name, bytes, want] : std::vector<Case>{
             {"pe", peHead(), true},
             {"pe right after the DOS header", peHead(64), true},
             {"elf",
              "\x7F"
              "ELF" +
                  std::string(200, '\0'),
              false},
             {"script", "#!/bin/sh\nexit 0\n", false},
             {"dos only", peHead(0x80, "NE\0\0"), false},
             {"offset inside the DOS header", peHead(0x20).substr(0, 0x80), false},
             {"offset past the end", peHead().substr(0, 0x80), false},
             {"two bytes", "MZ", false},
             {"empty", "", false},
         }) {
        SCOPED_TRACE(name);
        // The same file is overwritten for each case, so the result can depend on nothing but its
        // bytes; the name ends in .exe even for the script.
        writeText(t / "mrf.exe", bytes);
        EXPECT_EQ(isWindowsProgram(t / "mrf.exe"), want);
    }
    // A file that cannot be read counts as not a Windows program, and no error is raised.
    EXPECT_FALSE(isWindowsProgram(t / "missing.exe"));
    EXPECT_FALSE(isWindowsProgram(t.path())) << "a folder";
}

TEST(WindowsPath, AbsolutePathsGoThroughDriveZ) {
    struct Case {
        const char *path, *want;
    };
    // The leading slash decides: "/" becomes "Z:\", while "mrf.exe" gets no drive, and in a
    // relative path just the slashes are turned. An empty path stays empty and does not become the
    // root of the drive.
    for (auto [path, want] : std::initializer_list<Case>{
             {"/home/p/Games/MRF PC Port/logs/precache_settings.ini",
              R"(Z:\home\p\Games\MRF PC Port\logs\precache_settings.ini)"},
             {"/", R"(Z:\)"},
             {"logs/precache_settings.ini", R"(logs\precache_settings.ini)"},
             {"mrf.exe", "mrf.exe"},
             {"", ""},
         }) {
        EXPECT_EQ(windowsPath(path), want) << path;
    }
}

TEST(FindRunners, EachLayoutInTheOrderOfChoice) {
    struct Case {
        const char *name;
        // Fills an empty sandbox; the lines in want are then compared in order, so a case fixes
        // the ranking of the runners as well as which are found.
        std::function<void(Sandbox &)> make;
        std::vector<std::string> want;
    };
    // For wine the version is what follows "wine-" up to the first space, so "wine-8.0 (Debian
    // 8.0~repack-4)" gives 8.0. A wine whose version query fails stays in the list with an empty
    // version, but one without the execute bit is left out.
    const std::vector<Case> cases = {
        {"nothing", [](Sandbox &) {}, {}},
        {"wine on the search path",
         [](Sandbox &s) { writeVersioned(s.bin + "/wine", "wine-8.0 (Debian 8.0~repack-4)"); },
         {"wine 8.0 bin/wine"}},
        {"a wine that is not executable", [](Sandbox &s) { writeText(s.bin + "/wine", "#!/bin/sh\n"); }, {}},
        {"a wine that cannot tell its version",
         [](Sandbox &s) { writeProgram(s.bin + "/wine", "#!/bin/sh\nexit 1\n"); },
         {"wine  bin/wine"}},
        {"Steam's Protons, newest first, and its own name when there is no version file",
         [](Sandbox &s) {
             // The version file holds a number and a name. The name without its "proton-" is used,
             // so this one gives "8.0-4".
             s.proton(".local/share/Steam/steamapps/common/Proton 8.0", "1696436185 proton-8.0-4\n");
             // No version file, so "Proton 9.0" gives "9.0". It is created between 8.0 and 7.0, so
             // the expected order 9.0, 8.0, 7.0 cannot come from the order of creation.
             s.proton(".local/share/Steam/steamapps/common/Proton 9.0");
             s.proton(".local/share/Steam/steamapps/common/Proton 7.0", "1650000000 proton-7.0-6\n");
             s.proton(".local/share/Steam/steamapps/common/Other Tool");  // not a Proton
             // As the highest version it would head the list if the execute bit were not checked.
             writeText(s.home + "/.local/share/Steam/steamapps/common/Proton 10.0/proton",
                       "");  // not executable
         },
         {"proton 9.0 home/.local/share/Steam/steamapps/common/Proton 9.0/proton",
          "proton 8.0-4 home/.local/share/Steam/steamapps/common/Proton 8.0/proton",
          "proton 7.0-6 home/.local/share/Steam/steamapps/common/Proton 7.0/proton"}},
        {"compatibility tools of the usual link and of the Flatpak",
         [](Sandbox &s) {
             // A name that does not begin with "proton-" is kept whole, so the version here is
             // "GE-Proton9-20".
             s.proton(".steam/root/compatibilitytools.d/GE-Proton9-20", "1720000000 GE-Proton9-20\n");
             s.proton(".var/app/com.valvesoftware.Steam/data/Steam/compatibilitytools.d/GE-Proton8-32");
         },
         {"proton GE-Proton9-20 home/.steam/root/compatibilitytools.d/GE-Proton9-20/proton",
          "proton GE-Proton8-32 "
          "home/.var/app/com.valvesoftware.Steam/data/Steam/compatibilitytools.d/GE-Proton8-32/proton"}},
        {"the usual link to the native folder counts once",
         [](Sandbox &s) {
             // One Proton that can be reached by two paths. It has to appear once, and under
             // .steam/root, so that place is searched before .local/share/Steam.
             s.proton(".local/share/Steam/steamapps/common/Proton 8.0");
             fs::create_directories(s.home + "/.steam");
             fs::create_directory_symlink(s.home + "/.local/share/Steam", s.home + "/.steam/root");
         },
         {"proton 8.0 home/.steam/root/steamapps/common/Proton 8.0/proton"}},
        {"umu-run first, with the newest Proton, then the Protons, then wine",
         [](Sandbox &s) {
             // Written in nearly the reverse of the expected order. GE-Proton9-20 ranks above
             // Proton 8.0 because 9 is more than 8, although the two lie in different folders, and
             // it is also the one handed to umu-run.
             writeVersioned(s.bin + "/wine", "wine-9.0");
             writeVersioned(s.bin + "/umu-run", "umu-launcher version 1.1.4 (3.11.2)");
             s.proton(".local/share/Steam/steamapps/common/Proton 8.0");
             // For umu-run the expected PROTONPATH is this folder, while the Proton's own entry
             // names the script inside it.
             s.proton(".local/share/Steam/compatibilitytools.d/GE-Proton9-20");
         },
         {"umu 1.1.4 bin/umu-run PROTONPATH=home/.local/share/Steam/compatibilitytools.d/GE-Proton9-20",
          "proton GE-Proton9-20 home/.local/share/Steam/compatibilitytools.d/GE-Proton9-20/proton",
          "proton 8.0 home/.local/share/Steam/steamapps/common/Proton 8.0/proton", "wine 9.0 bin/wine"}},
        {"umu-run alone runs its own Proton",
         [](Sandbox &s) { writeVersioned(s.bin + "/umu-run", "umu-launcher version 1.2.0"); },
         {"umu 1.2.0 bin/umu-run"}},
    };
    for (const auto &[name, make, want] : cases) {
        SCOPED_TRACE(name);
        // A new sandbox for each case, since the order of the results depends on everything found
        // in it.
        Sandbox s;
        make(s);
        EXPECT_EQ(s.found(), want);
    }
}

TEST(ChooseRunner, TheChosenPathThenTheFirstFoundElseWhatToDo) {
    Sandbox s;
    // An empty choice means automatic. This has to come before the runners are written, because it
    // needs a sandbox in which nothing is found.
    auto none = chooseRunner("", s.places());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message,
              "mrf.exe is a Windows program and no Wine or Proton was found - install Wine (for example "
              "with: sudo apt install wine) or Proton, or choose a runner on the Play page");

    writeVersioned(s.bin + "/wine", "wine-8.0");
    std::string proton = s.proton(".local/share/Steam/steamapps/common/Proton 9.0");
    auto automatic = chooseRunner("", s.places());
    ASSERT_TRUE(automatic);
    // A wine is on the search path as well, so this shows that the automatic choice takes the head
    // of findRunners' list, where the Protons come before wine.
    EXPECT_EQ(automatic->kind, RunnerKind::Proton);
    // The Steam folder is the part of the path in front of /steamapps/common; planRun later passes
    // it on to Proton.
    EXPECT_EQ(automatic->steamRoot, s.home + "/.local/share/Steam");

    struct Case {
        std::string chosen;
        RunnerKind kind;
        std::string version;
    };
    // These two lie outside the search path and the Steam folders, so a runner can be chosen that
    // findRunners does not list. Its version is still asked for: "wine-9.5 (Staging)" gives 9.5.
    writeVersioned(s.t / "opt/wine-staging/bin/wine64", "wine-9.5 (Staging)");
    writeVersioned(s.t / "opt/umu/umu-run", "umu-launcher version 1.1.4");
    for (const auto &[chosen, kind, version] : std::vector<Case>{
             {s.bin + "/wine", RunnerKind::Wine, "8.0"},
             {s.t / "opt/wine-staging/bin/wine64", RunnerKind::Wine, "9.5"},
             {proton + "/proton", RunnerKind::Proton, "9.0"},
             {s.t / "opt/umu/umu-run", RunnerKind::Umu, "1.1.4"},
         }) {
        SCOPED_TRACE(chosen);
        auto r = chooseRunner(chosen, s.places());
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->kind, kind);
        EXPECT_EQ(r->version, version);
        // The path is kept exactly as chosen, so it can be compared with the saved choice later.
        EXPECT_EQ(r->path, chosen);
    }
    // A Proton chosen by its path gets the same Steam folder as one found automatically.
    EXPECT_EQ(chooseRunner(proton + "/proton", s.places())->steamRoot, s.home + "/.local/share/Steam");
    // A chosen umu-run is also given the newest Proton that was found, here the 9.0 folder,
    // although umu-run itself lies elsewhere.
    EXPECT_EQ(chooseRunner(s.t / "opt/umu/umu-run", s.places())->protonPath, proton);

    // A chosen runner that is gone is not replaced by another behind the player's back.
    auto gone = chooseRunner(s.t / "opt/gone/wine", s.places());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, "the chosen runner cannot be used: stat " + (s.t / "opt/gone/wine") +
                                        ": No such file or directory - choose another");
    // The file exists but has no execute bit, which gives a different message from a missing file.
    writeText(s.t / "opt/plain", "");
    EXPECT_EQ(chooseRunner(s.t / "opt/plain", s.places()).error().message,
              "the chosen runner \"" + (s.t / "opt/plain") + "\" is not a program - choose another");
    // A wine is on the search path, yet the bare name is refused: the choice has to be a full
    // path, so what it means cannot change with PATH.
    EXPECT_EQ(chooseRunner("wine", s.places()).error().message,
              "the runner \"wine\" is not a full path - choose another");
}

TEST(PlanRun, EachKindGetsItsProgramArgumentsAndEnvironment) {
    using Env = std::vector<std::pair<std::string, std::string>>;
    // The paths in this test are made up. The plan is worked out from the arguments, and a folder
    // that has to exist before the start is named in makeFolders instead of being made.
    const std::string dir = "/games/MRF PC Port";
    // The program's path is handed in already in Windows form, as are the paths in args; planRun
    // only places them.
    const std::string exe = R"(Z:\games\MRF PC Port\mrf.exe)";
    const std::vector<std::string> args = {R"(--mrf_settings_file=Z:\games\MRF PC Port\logs\p.ini)"};
    const std::string overrides = "mscoree,mshtml=";
    struct Case {
        const char *name;
        // The fields are given in the order kind, path, version, Proton folder and Steam folder.
        // An empty string in the last two means that there is none.
        Runner runner;
        RunnerPlaces places;
        std::string program;
        std::vector<std::string> args;
        Env env;
        std::vector<std::string> folders;
    };
    const RunnerPlaces plain{"/usr/bin", "/home/p", false, false};
    // With both flags on, WINEDEBUG and WINEDLLOVERRIDES are missing from the plan, so the values
    // the player has set stay in force.
    const RunnerPlaces debugging{"/usr/bin", "/home/p", true, true};
    for (const auto &[name, runner, places, program, wantArgs, env, folders] : std::vector<Case>{
             {"wine",
              {RunnerKind::Wine, "/usr/bin/wine", "8.0", "", ""},
              plain,
              "/usr/bin/wine",
              {exe, args[0]},
              {{"WINEPREFIX", dir + "/prefix"}, {"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", overrides}},
              {}},
             {"wine while debugging, with the player's own overrides",
              {RunnerKind::Wine, "/usr/bin/wine", "8.0", "", ""},
              debugging,
              "/usr/bin/wine",
              {exe, args[0]},
              {{"WINEPREFIX", dir + "/prefix"}},
              {}},
             {"proton of a Steam folder",
              {RunnerKind::Proton, "/s/common/Proton 9.0/proton", "9.0", "", "/home/p/.local/share/Steam"},
              plain,
              "/s/common/Proton 9.0/proton",
              {"run", exe, args[0]},
              {{"STEAM_COMPAT_DATA_PATH", dir + "/prefix"},
               {"STEAM_COMPAT_CLIENT_INSTALL_PATH", "/home/p/.local/share/Steam"},
               {"WINEDLLOVERRIDES", overrides}},
              {}},
             {"proton without Steam",
              {RunnerKind::Proton, "/opt/GE-Proton9-20/proton", "GE-Proton9-20", "", ""},
              plain,
              "/opt/GE-Proton9-20/proton",
              {"run", exe, args[0]},
              {{"STEAM_COMPAT_DATA_PATH", dir + "/prefix"},
               {"STEAM_COMPAT_CLIENT_INSTALL_PATH", dir + "/prefix/steam-client"},
               {"WINEDLLOVERRIDES", overrides}},
              {dir + "/prefix/steam-client"}},
             {"umu with a Proton",
              {RunnerKind::Umu, "/usr/bin/umu-run", "1.1.4", "/s/GE-Proton9-20", ""},
              plain,
              "/usr/bin/umu-run",
              {exe, args[0]},
              {{"WINEPREFIX", dir + "/prefix"},
               {"GAMEID", "0"},
               {"PROTONPATH", "/s/GE-Proton9-20"},
               {"WINEDLLOVERRIDES", overrides}},
              {}},
             {"umu with its own Proton",
              {RunnerKind::Umu, "/usr/bin/umu-run", "1.1.4", "", ""},
              debugging,
              "/usr/bin/umu-run",
              {exe, args[0]},
              {{"WINEPREFIX", dir + "/prefix"}, {"GAMEID", "0"}},
              {}},
         }) {
        SCOPED_TRACE(name);
        RunPlan plan = planRun(runner, dir, exe, args, places);
        EXPECT_EQ(plan.program, program);
        EXPECT_EQ(plan.args, wantArgs);
        // The environment is a list of pairs, so the order counts here as well as the names and
        // values.
        EXPECT_EQ(plan.env, env);
        EXPECT_EQ(plan.makeFolders, folders);
    }
}

TEST(PrefixReady, OnceTheRunnerHasStampedThePrefix) {
    TempDir t;
    EXPECT_FALSE(prefixReady(t.path(), RunnerKind::Wine));
    // Wine makes drive_c before it is finished, so the folder alone must not count as ready; the
    // stamp is what counts.
    writeText(t / "prefix/drive_c/x", "");
    EXPECT_FALSE(prefixReady(t.path(), RunnerKind::Wine)) << "still being made";
    writeText(t / "prefix/.update-timestamp", "1700000000\n");
    EXPECT_TRUE(prefixReady(t.path(), RunnerKind::Wine));
    // Wine's stamp from above is still there. Proton keeps its prefix one level deeper, so looking
    // in the wrong folder would report it ready too early.
    EXPECT_FALSE(prefixReady(t.path(), RunnerKind::Proton)) << "Proton's prefix lies in pfx";
    writeText(t / "prefix/pfx/.update-timestamp", "1700000000\n");
    EXPECT_TRUE(prefixReady(t.path(), RunnerKind::Proton));
    EXPECT_TRUE(prefixReady(t.path(), RunnerKind::Umu));
}

TEST(SetRunner, IsSavedOnlyWhenChosenAndTheStateShowsTheRunner) {
    Sandbox s;
    writeVersioned(s.bin + "/wine", "wine-8.0 (Debian 8.0~repack-4)");
    std::string dir = s.t / "MRF PC Port";
    writeText(dir + "/mrf.exe", peHead());
    // XDG_CONFIG_HOME leads the launcher.json of this test into the sandbox, so the user's own
    // settings are neither read nor changed, and PATH limits the search to the fake wine.
    ScopedEnv env(EnvVars{
        {"HOME", s.home}, {"XDG_CONFIG_HOME", s.t / "config"}, {"PATH", s.bin}, {"MRF_LAUNCHER_DEBUG", ""}});
    std::string file = s.t / "config/MRFPCPort/launcher.json";
    App app;
    app.loadConfig();
    // Saves the config as well, so the file read below exists.
    ASSERT_TRUE(app.setInstallDir(dir));
    json state = toJson(app.state());
    // Dereferencing ActiveRunner needs a runner to have been found. The fake wine and the Windows
    // mrf.exe above make sure of that.
    EXPECT_EQ(toJson(*app.state().ActiveRunner).dump(),
              R"({"kind":"wine","version":"8.0","path":")" + s.bin + R"(/wine"})");
    EXPECT_EQ(state["runners"].size(), 1u);
    EXPECT_FALSE(state.contains("runner_error"));
    EXPECT_FALSE(state.contains("runner_choice"));
    EXPECT_EQ(readText(file).find("runner"), std::string::npos) << "automatic is not written";

    // Outside PATH, so it can become active through the choice alone; its other version, 9.0,
    // tells it apart from the 8.0 that is found automatically.
    std::string other = s.t / "opt/wine";
    writeVersioned(other, "wine-9.0");
    auto chosen = app.setRunner(other);
    ASSERT_TRUE(chosen) << chosen.error().message;
    // setRunner returns the new state, so the page can show the result without asking again.
    EXPECT_EQ(chosen->RunnerChoice, other);
    EXPECT_EQ(chosen->ActiveRunner->version, "9.0");
    // The choice is the last key of the file, indented by two spaces, and no line break follows
    // the closing brace.
    EXPECT_TRUE(readText(file).ends_with(",\n  \"runner\": \"" + other + "\"\n}")) << readText(file);

    EXPECT_FALSE(app.setRunner(s.t / "opt/none")) << "a runner that is not there is refused";
    // A refused choice leaves the earlier one in force and does not fall back to automatic.
    EXPECT_EQ(app.config().Runner, other);

    // The empty string returns to automatic, and the key disappears from the file instead of being
    // saved empty.
    ASSERT_TRUE(app.setRunner(""));
    EXPECT_EQ(readText(file).find("runner"), std::string::npos);

    // Without any runner the state says what to do; a native mrf.exe needs none.
    ScopedEnv noPath(EnvVars{{"PATH", s.t / "empty"}});
    state = toJson(app.state());
    EXPECT_FALSE(state.contains("runner"));
    EXPECT_TRUE(state["runner_error"].get<std::string>().starts_with("mrf.exe is a Windows program"));
    // PATH still has no runner. The error goes away because the file no longer begins like a
    // Windows program, and then the runners are left out of the state altogether.
    writeText(dir + "/mrf.exe", "#!/bin/sh\n");
    state = toJson(app.state());
    EXPECT_FALSE(state.contains("runner_error"));
    EXPECT_FALSE(state.contains("runners"));
}

TEST(HostPath, APathTheGameReportsInWindowsFormLiesWhereThePrefixMapsIt) {
    TempDir t;
    fs::create_directories(t / "wine/prefix/dosdevices");
    fs::create_directories(t / "wine/prefix/drive_c/users");
    // Wine maps a drive letter through a link in dosdevices. The target is relative to that
    // folder, so "../drive_c" means prefix/drive_c.
    fs::create_directory_symlink("../drive_c", t / "wine/prefix/dosdevices/c:");
    // The same layout one level deeper, since Proton puts its prefix into pfx. hostPath is given
    // the install folder alone and has to find out which of the two is there.
    fs::create_directories(t / "proton/prefix/pfx/dosdevices");
    fs::create_directories(t / "proton/prefix/pfx/drive_c");
    fs::create_directory_symlink("../drive_c", t / "proton/prefix/pfx/dosdevices/c:");
    struct Case {
        std::string install, reported, want;
    };
    for (const auto &[install, reported, want] : std::vector<Case>{
             {t / "wine", R"(Z:\home\p\.cache\mrf\shaders)", "/home/p/.cache/mrf/shaders"},
             {t / "wine", R"(z:/home/p/shaders)", "/home/p/shaders"},
             {t / "wine", R"(Z:\)", "/"},
             {t / "wine", R"(C:\users\p\AppData\Local\mrf\shaders)",
              t / "wine/prefix/drive_c/users/p/AppData/Local/mrf/shaders"},
             {t / "proton", R"(C:\users\steamuser\shaders)",
              t / "proton/prefix/pfx/drive_c/users/steamuser/shaders"},
             {t / "wine", "/home/p/.cache/mrf/shaders", "/home/p/.cache/mrf/shaders"},
             {t / "wine", "shaders", "shaders"},
             {t / "wine", "", ""},
         }) {
        SCOPED_TRACE(reported);
        EXPECT_EQ(hostPath(install, reported), want);
    }
}

// A backslash in the install folder's path becomes a separator in the prefix's drive Z:, so a Windows
// game there would look for its files elsewhere: refused before anything is written or started.
TEST(RunnerFor, AnInstallFolderWithABackslashIsRefusedForAWindowsGame) {
    Sandbox s;
    writeVersioned(s.bin + "/wine", "wine-8.0");
    // On Linux this is one folder whose name is Games\MRF. It is a different place from the
    // Games/MRF used further down.
    const std::string dir = s.t / "Games\\MRF";
    writeText(dir + "/mrf.exe", peHead());
    // A usable wine is on the search path, so the folder's name is the one reason left to refuse.
    auto refused = runnerFor(dir + "/mrf.exe", "", s.places());
    ASSERT_FALSE(refused);
    // The quoted path in the message shows the backslash doubled, as an escaped string does, while
    // the one in brackets stands single.
    EXPECT_EQ(refused.error().message,
              "the install folder \"" + s.t.path() +
                  "/Games\\\\MRF\" has a backslash (\\) in its path, which "
                  "a Windows program reads as a folder separator - move the install to a folder without one");

    // A native game there starts as it is; a Windows game elsewhere gets its runner.
    writeProgram(dir + "/native", "#!/bin/sh\n");
    auto native = runnerFor(dir + "/native", "", s.places());
    ASSERT_TRUE(native);
    // Two levels of result: the call succeeded, and the optional in it is empty because a native
    // program needs no runner.
    EXPECT_FALSE(native->has_value());
    writeText(s.t / "Games/MRF/mrf.exe", peHead());
    auto fine = runnerFor(s.t / "Games/MRF/mrf.exe", "", s.places());
    ASSERT_TRUE(fine) << fine.error().message;
    EXPECT_TRUE(fine->has_value());

    // Through the launch: refused before the mods are applied or a prefix is made.
    ScopedEnv env(EnvVars{{"PATH", s.bin}, {"HOME", s.home}, {"XDG_CONFIG_HOME", s.t / "config"}});
    // Complete game files, so the launch cannot be refused for missing ones and has to get as far
    // as the runner check.
    writeGameFolder(dir + "/game");
    writeGameInfo(dir);
    App app;
    app.useConfig([&](Config &c) { c.InstallDir = dir; });
    auto launched = app.Launch();
    ASSERT_FALSE(launched);
    // Compared with the answer of runnerFor above, so the launch has to pass that message on
    // unchanged.
    EXPECT_EQ(launched.error().message, refused.error().message);
    EXPECT_FALSE(fs::exists(dir + "/prefix"));
    EXPECT_FALSE(fs::exists(dir + "/game/marrowfall/gameinfo.xtx.orig")) << "the mods were not applied";
}
