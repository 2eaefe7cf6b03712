// The launcher's windows as a player starts them: the native window under a virtual display, the
// browser host through the executable, and the failure without any display.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "base/json.h"
#include "base/paths.h"
#include "support/child.h"
#include "support/fake_release_service.h"
#include "support/file_tree.h"
#include "support/game_fixture.h"
#include "support/served_page.h"
#include "support/testutil.h"
#include "support/xiso_builder.h"
#include "support/zip_builder.h"

namespace {

// GTK, fontconfig and the web view's libraries keep some memory until the process ends; the leak check
// of the sanitizer build would turn that into a failing exit code.
const std::map<std::string, std::string> kNoLeakCheck = {{"ASAN_OPTIONS", "detect_leaks=0"}};

TEST(LauncherWindow, ServedPageAnswersCallsAndExitLauncherEndsTheRunWithCode0) {
    TempDir home;
    Child launcher(launcherExePath(), {}, serveEnv(home));
    auto line = launcher.readLine(30000);
    ASSERT_TRUE(line) << launcher.errText();
    Page page = parsePageLine(*line, "Launcher page");
    json state = callPage(page, "getState");
    EXPECT_EQ(state["result"]["launcher_version"], "1.3.0") << state;
    EXPECT_EQ(callPage(page, "exitLauncher"), json::parse(R"({"result": null})"));
    EXPECT_EQ(launcher.wait(60000), 0) << launcher.errText();
}

TEST(LauncherWindow, BrowserHostEndsWithCode0OnSigterm) {
    TempDir home;
    Child launcher(launcherExePath(), {"--shader-cache"}, serveEnv(home));
    auto line = launcher.readLine(30000);
    ASSERT_TRUE(line) << launcher.errText();
    parsePageLine(*line, "Shader cache page");
    launcher.signal(SIGTERM);
    EXPECT_EQ(launcher.wait(60000), 0) << launcher.errText();
}

TEST(LauncherWindow, WithoutADisplayReportsAndEndsWithCode1) {
    TempDir home;
    auto env = kNoLeakCheck;
    env["DISPLAY"] = "";
    env["WAYLAND_DISPLAY"] = "";
    env["MRF_LAUNCHER_UI"] = "";
    env["XDG_CONFIG_HOME"] = home / "config";
    for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"--shader-cache"}}) {
        RunResult r = runLauncher(args, env);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(args.empty() ? "This launcher needs" : "This tool needs"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
    }
    env["MRF_LAUNCHER_UI"] = "browsr";
    RunResult r = runLauncher({}, env);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("MRF_LAUNCHER_UI \"browsr\""), std::string::npos) << r.err;
}

// A file that the test programs below run as a program.
void writeScript(const std::string &path, const std::string &text) {
    writeText(path, text);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Whether any process's command line or environment holds text; the offenders as "PID NAME" lines.
std::string processesHolding(const std::string &text) {
    std::string found;
    for (const auto &e : std::filesystem::directory_iterator("/proc")) {
        std::string pid = e.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        for (const char *what : {"cmdline", "environ"}) {
            std::ifstream in(e.path() / what, std::ios::binary);
            std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (data.find(text) != std::string::npos) found += pid + " " + what + "\n";
        }
    }
    return found;
}

// "file:///a%20b" as the path "/a b".
std::string fileAddressPath(const std::string &address) {
    std::string out;
    for (size_t i = std::string("file://").size(); i < address.size(); ++i) {
        if (address[i] == '%' && i + 2 < address.size()) {
            out += char(std::stoi(address.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += address[i];
        }
    }
    return out;
}

// The browser kind of the browser host, with a stand-in xdg-open and browser that record their
// arguments and stay alive: the page key is on no command line and in no environment of any process
// (every local user may read /proc/PID/cmdline), while the page the browser gets forwards to the
// address with the key, readable by the user alone and gone after the launcher ends.
TEST(LauncherWindow, BrowserIsHandedAPrivatePageAndTheKeyStaysOffEveryCommandLine) {
    TempDir home;
    const std::string bin = home / "bin", run = home / "run";
    std::filesystem::create_directories(run);
    writeScript(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (home / "xdg-open.args") +
                                       "'\n'" + bin + "/browser' \"$@\" &\necho $$ > '" +
                                       (home / "xdg-open.pid") + "'\nexec sleep 300\n");
    writeScript(bin + "/browser", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (home / "browser.args") +
                                      "'\necho $$ > '" + (home / "browser.pid") + "'\nexec sleep 300\n");
    auto env = serveEnv(home);
    env["MRF_LAUNCHER_UI"] = "browser";
    env["XDG_RUNTIME_DIR"] = run;
    env["PATH"] = bin + ":/usr/bin:/bin";
    Child launcher(launcherExePath(), {}, env);
    auto line = launcher.readLine(30000);
    ASSERT_TRUE(line) << launcher.errText();

    std::vector<pid_t> standIns;
    for (const char *name : {"xdg-open.pid", "browser.pid"}) {
        std::string pidFile = home / name;
        for (int i = 0; i < 600 && readText(pidFile).find('\n') == std::string::npos; ++i)
            usleep(100000);
        ASSERT_NE(readText(pidFile).find('\n'), std::string::npos) << name << " never ran";
        standIns.push_back(std::stoi(readText(pidFile)));
    }
    struct EndStandIns {
        std::vector<pid_t> &pids;
        ~EndStandIns() {
            for (pid_t p : pids)
                ::kill(p, SIGKILL);
        }
    } end{standIns};

    // The key: from the address the browser was given, or from the page that address names.
    std::string given = readText(home / "browser.args");
    given = given.substr(0, given.find('\n'));
    std::string text = given;
    if (given.starts_with("file://")) {
        std::string page = fileAddressPath(given);
        EXPECT_EQ(*line, "Launcher page: " + page);
        EXPECT_EQ(parentDir(parentDir(page)), run);
        EXPECT_EQ(std::filesystem::status(page).permissions(), std::filesystem::perms(0600));
        EXPECT_EQ(std::filesystem::status(parentDir(page)).permissions(), std::filesystem::perms(0700));
        text = readText(page);
    }
    size_t at = text.find("http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << text;
    Page page;
    page.port = std::stoi(text.substr(at + 17));
    size_t k = text.find("/?key=", at);
    ASSERT_NE(k, std::string::npos) << text;
    page.key = text.substr(k + 6, 32);
    ASSERT_EQ(page.key.find_first_not_of("0123456789abcdef"), std::string::npos) << page.key;

    EXPECT_EQ(processesHolding(page.key), "") << "the page key is readable by every local user";
    EXPECT_EQ(readText(home / "xdg-open.args"), given + "\n") << "one argument";
    EXPECT_EQ(callPage(page, "getState")["result"]["launcher_version"], "1.3.0") << "the forwarded address";
    EXPECT_EQ(callPage(page, "exitLauncher"), json::parse(R"({"result": null})"));
    EXPECT_EQ(launcher.wait(60000), 0) << launcher.errText();
    EXPECT_TRUE(std::filesystem::is_empty(run)) << "the forwarding page outlived the launcher";
}

// The "app" kind: the page in an application window of the first Chromium-family browser found (stand-ins
// on PATH that record their arguments and stay open, as a browser window does): the forwarding page as the
// app's address, a profile folder of the launcher's own, the key on no command line; the launcher ends
// when that browser ends, as when a native window closes.
TEST(LauncherWindow, AppWindowIsTheFirstChromiumFamilyBrowserAndItsEndEndsTheLauncher) {
    struct Case {
        std::vector<std::string> installed;
        std::string chosen;
    };
    for (const Case &c : std::vector<Case>{
             {{"chromium", "google-chrome", "microsoft-edge"}, "microsoft-edge"},
             {{"chromium", "google-chrome"}, "google-chrome"},
             {{"chromium"}, "chromium"},
         }) {
        SCOPED_TRACE(c.chosen);
        TempDir home;
        const std::string bin = home / "bin", run = home / "run";
        std::filesystem::create_directories(run);
        for (const std::string &name : c.installed)
            writeScript(bin + "/" + name,
                        "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + (home / "browser.args.part") +
                            "'\nmv '" + (home / "browser.args.part") + "' '" + (home / "browser.args") +
                            "'\necho $$ > '" + (home / "browser.pid") + "'\nexec sleep 300\n");
        auto env = serveEnv(home);
        env["MRF_LAUNCHER_UI"] = "app";
        env["XDG_RUNTIME_DIR"] = run;
        env["XDG_DATA_HOME"] = home / "data";
        env["PATH"] = bin + ":/usr/bin:/bin";
        Child launcher(launcherExePath(), {}, env);
        auto line = launcher.readLine(30000);
        ASSERT_TRUE(line) << launcher.errText();
        ASSERT_TRUE(line->starts_with("Launcher page: " + run + "/mrf-launcher-")) << *line;
        const std::string page = line->substr(std::string("Launcher page: ").size());

        for (int i = 0; i < 600 && !std::filesystem::exists(home / "browser.pid"); ++i)
            usleep(100000);
        for (int i = 0; i < 50 && readText(home / "browser.pid").find('\n') == std::string::npos; ++i)
            usleep(100000);
        ASSERT_NE(readText(home / "browser.pid").find('\n'), std::string::npos) << "no browser ran";
        const pid_t browser = std::stoi(readText(home / "browser.pid"));
        EXPECT_EQ(readText(home / "browser.args"), bin + "/" + c.chosen + "\n--app=file://" + page +
                                                       "\n--user-data-dir=" + home.path() +
                                                       "/data/MRFPCPort/browser\n--no-first-run\n"
                                                       "--no-default-browser-check\n--disable-sync\n"
                                                       "--window-size=1180,740\n");
        EXPECT_TRUE(std::filesystem::is_directory(home / "data/MRFPCPort/browser"));
        std::string text = readText(page);
        size_t k = text.find("/?key=");
        ASSERT_NE(k, std::string::npos) << text;
        EXPECT_EQ(processesHolding(text.substr(k + 6, 32)), "")
            << "the page key is readable by every local user";

        // The window closes: the browser ends, and so does the launcher, removing its forwarding page.
        ::kill(browser, SIGTERM);
        EXPECT_EQ(launcher.wait(30000), 0) << launcher.errText();
        EXPECT_TRUE(std::filesystem::is_empty(run)) << "the forwarding page outlived the launcher";
    }
}

// The native window under Xvfb: it appears with its title, draws its page, and closing it ends the
// process with code 0.
void nativeWindowSmoke(const std::vector<std::string> &args, const std::string &title) {
    VirtualDisplay display;
    MRF_NEED_DISPLAY(display);
    TempDir home;
    auto env = kNoLeakCheck;
    env["DISPLAY"] = display.name();
    env["MRF_LAUNCHER_UI"] = "";
    env["XDG_CONFIG_HOME"] = home / "config";
    env["HOME"] = home.path();
    Child launcher(launcherExePath(), args, env);

    auto xenv = kNoLeakCheck;
    xenv["DISPLAY"] = display.name();
    RunResult found = runProgram(testProgram("xwindow"), {"find", title, "60"}, xenv);
    ASSERT_EQ(found.code, 0) << "no window titled " << title << "; launcher: " << launcher.errText();
    std::string id = found.out.substr(0, found.out.find('\n'));

    // The page draws text on a dark background: many colours. A window that shows nothing is one colour.
    std::string shot = home / "window.png";
    size_t colours = 0;
    for (int i = 0; i < 100 && colours < 50; ++i) {
        RunResult s = runProgram(testProgram("xwindow"), {"shot", id, shot}, xenv);
        ASSERT_EQ(s.code, 0) << s.err;
        colours = std::stoul(s.out);
        if (colours < 50) usleep(200000);
    }
    EXPECT_GE(colours, 50u) << "the window stayed blank";

    RunResult closed = runProgram(testProgram("xwindow"), {"close", id}, xenv);
    ASSERT_EQ(closed.code, 0) << closed.err;
    EXPECT_EQ(launcher.wait(30000), 0) << launcher.errText();
}

TEST(LauncherWindow, PickersWithoutADisplayGiveTheEmptyString) {
    TempDir home;
    Child launcher(launcherExePath(), {}, serveEnv(home));
    auto line = launcher.readLine(30000);
    ASSERT_TRUE(line) << launcher.errText();
    Page page = parsePageLine(*line, "Launcher page");
    for (const char *name : {"pickISO", "pickGameFolder", "pickInstallDir", "pickPatchFile"})
        EXPECT_EQ(callPage(page, name), json::parse(R"({"result": ""})")) << name;
    callPage(page, "exitLauncher");
    EXPECT_EQ(launcher.wait(60000), 0);
}

// The launcher page served while a virtual display is there, so that its choosers appear on it.
struct PageOnDisplay {
    VirtualDisplay display;
    std::optional<Child> launcher;
    Page page;
    std::map<std::string, std::string> xenv = kNoLeakCheck;

    // Starts the launcher against the configuration under home, with more variables in its environment;
    // use after checking display.ok().
    void start(const TempDir &home, const std::map<std::string, std::string> &more = {}) {
        auto env = serveEnv(home);
        env.insert(more.begin(), more.end());
        env["DISPLAY"] = display.name();
        xenv["DISPLAY"] = display.name();
        launcher.emplace(launcherExePath(), std::vector<std::string>{}, env);
        auto line = launcher->readLine(30000);
        ASSERT_TRUE(line) << launcher->errText();
        page = parsePageLine(*line, "Launcher page");
    }
    RunResult xwindow(const std::vector<std::string> &args) {
        return runProgram(testProgram("xwindow"), args, xenv);
    }
    // Calls the page function on a thread of its own; once its chooser titled `title` shows, hands the
    // chooser's window id to `use`, which must end the chooser (false: it could not, the chooser is
    // closed). Gives the call's answer.
    json callThroughChooser(const std::string &name, const std::string &title,
                            const std::function<bool(const std::string &id)> &use) {
        json answer;
        std::thread caller([&] { answer = callPage(page, name); });
        RunResult found = xwindow({"find", title, "60"});
        EXPECT_EQ(found.code, 0) << "no chooser titled " << title;
        if (found.code == 0) {
            std::string id = found.out.substr(0, found.out.find('\n'));
            if (!use(id)) xwindow({"close", id});
        }
        caller.join();
        return answer;
    }
    void exit() {
        callPage(page, "exitLauncher");
        EXPECT_EQ(launcher->wait(60000), 0) << launcher->errText();
    }
};

// The browser host's pickers use the same choosers, without an owner, when a display is there: the
// chooser shows its title, and closing it answers the empty string.
TEST(LauncherWindow, ClosedPickerGivesTheEmptyString) {
    PageOnDisplay p;
    MRF_NEED_DISPLAY(p.display);
    TempDir home;
    ASSERT_NO_FATAL_FAILURE(p.start(home));
    struct Case {
        const char *name, *title;
    };
    for (auto [name, title] : std::initializer_list<Case>{
             {"pickISO", "Select your Marrowfall (Xbox 360) disc image"},
             {"pickInstallDir", "Choose where to install the MRF PC Port"},
         }) {
        SCOPED_TRACE(name);
        json answer = p.callThroughChooser(name, title, [](const std::string &) { return false; });
        EXPECT_EQ(answer, json::parse(R"({"result": ""})"));
    }
    p.exit();
}

// A file or folder chosen in the chooser becomes a new mod. The chooser is answered through the toolkit
// (tests/support/modules/chooser_answer.cpp): given the path, its Open or Select button is pressed once
// it shows that path selected.
TEST(LauncherWindow, ChosenFileAndFolderBecomeMods) {
    PageOnDisplay p;
    MRF_NEED_DISPLAY(p.display);
    TempDir home;
    std::string install = home / "Games/MRF PC Port";
    writeText(home / "config/MRFPCPort/launcher.json", json{{"install_dir", install}}.dump());
    writeZip(home / "Loose.zip", {{"scripts/loose.txt", "loose"}});
    writeText(home / "Folder Mod/scripts/folder.txt", "folder");
    writeText(home / "Folder Mod/materials/wall.txt", "wall");
    std::string answerFile = home / "chooser-answer";
    ASSERT_NO_FATAL_FAILURE(
        p.start(home, {{"GTK_MODULES", MRF_CHOOSER_ANSWER_MODULE_PATH}, {"MRF_CHOOSER_ANSWER", answerFile}}));
    struct Case {
        const char *function, *title;
        std::string path, name;
    };
    for (const Case &c : {
             Case{"addModFile", "Select a mod (.vpk addon, .zip of loose files, or .360.zip pack)",
                  home / "Loose.zip", "Loose"},
             Case{"addModFolder",
                  "Select a mod folder (laid out like marrowfall: materials, models, scripts, ...)",
                  home / "Folder Mod", "Folder Mod"},
         }) {
        SCOPED_TRACE(c.function);
        writeText(answerFile, c.path);
        json answer = p.callThroughChooser(c.function, c.title, [&](const std::string &id) {
            return p.xwindow({"gone", id, "30"}).code == 0;
        });
        EXPECT_EQ(answer, json({{"result", c.name}}));
    }
    EXPECT_EQ(readText(install + "/game/mods/Loose/scripts/loose.txt"), "loose");
    EXPECT_EQ(readText(install + "/game/mods/Folder Mod/scripts/folder.txt"), "folder");
    json listed = callPage(p.page, "listMods")["result"];
    ASSERT_TRUE(listed.is_array() && listed.size() >= 2) << listed;
    EXPECT_EQ(listed[0]["name"], "Folder Mod");
    EXPECT_EQ(listed[1]["name"], "Loose");
    p.exit();
}

// The page may only name a runner the launcher found; a program elsewhere is chosen in the launcher's
// own file picker. A path the page sends is refused before that program runs.
TEST(LauncherWindow, RunnerElsewhereIsChosenInTheLaunchersPickerNeverByThePage) {
    PageOnDisplay p;
    MRF_NEED_DISPLAY(p.display);
    TempDir home;
    std::string install = home / "Games/MRF PC Port";
    std::string pe(0x100, '\0');
    pe.replace(0, 2, "MZ");
    pe[60] = char(0x80);
    pe.replace(0x80, 4, std::string("PE\0\0", 4));
    writeText(install + "/mrf.exe", pe);
    writeText(home / "config/MRFPCPort/launcher.json", json{{"install_dir", install}}.dump());
    writeScript(home / "bin/wine", "#!/bin/sh\necho 'wine-8.0'\n");
    std::string other = home / "opt/wine";
    writeScript(other, "#!/bin/sh\necho ran >> '" + (home / "ran") + "'\necho 'wine-9.0'\n");
    std::string answerFile = home / "chooser-answer";
    ASSERT_NO_FATAL_FAILURE(p.start(home, {{"GTK_MODULES", MRF_CHOOSER_ANSWER_MODULE_PATH},
                                           {"MRF_CHOOSER_ANSWER", answerFile},
                                           {"PATH", home / "bin"}}));

    json refused = callPage(p.page, "setRunner", json::array({other}).dump());
    EXPECT_EQ(refused, json({{"error", "\"" + other +
                                           "\" is not a runner the launcher found - choose a program "
                                           "elsewhere with \"Other…\""}}));
    EXPECT_EQ(readText(home / "ran"), "<missing>") << "the page's program was started";
    EXPECT_EQ(
        callPage(p.page, "setRunner", json::array({home / "bin/wine"}).dump())["result"]["runner"]["version"],
        "8.0");

    writeText(answerFile, other);
    json answer = p.callThroughChooser(
        "pickRunner", "Select the runner program (wine, umu-run, or the proton script of a Proton folder)",
        [&](const std::string &id) {
            return p.xwindow({"gone", id, "30"}).code == 0;
        });
    EXPECT_EQ(answer["result"]["runner_choice"], other) << answer;
    EXPECT_EQ(answer["result"]["runner"]["version"], "9.0") << answer;
    EXPECT_EQ(json::parse(readText(home / "config/MRFPCPort/launcher.json"))["runner"], other);
    p.exit();
}

// Ending the launcher (SIGTERM, the browser host's close) while the release service holds the patch's
// download: the cancel reaches the download, the process ends within 2 s, and nothing of the package is
// left in the temporary folder or the install folder.
TEST(LauncherWindow, EndedDuringAHeldDownloadEndsWithin2sAndLeavesNoPartialFile) {
    TempDir home;
    FakeReleaseService svc;
    std::string install = home / "Games/MRF PC Port";
    std::filesystem::create_directories(install);
    std::filesystem::create_directories(home / "tmp");
    writeText(home / "config/MRFPCPort/launcher.json", json{{"install_dir", install}}.dump());
    FakeReleaseService::Release release;
    release.tag = "v1.4.0";
    release.name = "MRF PC Port v1.4.0";
    release.assets.push_back(svc.fileAsset("mrf-port-patch-1.4.0.zip", std::string(1 << 20, 'x')));
    svc.addRelease("Tarnwick/MRF-PC-Port", release);
    svc.closeGate("/download/");

    auto env = serveEnv(home);
    for (const auto &[k, v] : svc.env())
        env[k] = v;
    env["TMPDIR"] = home / "tmp";
    Child launcher(launcherExePath(), {}, env);
    auto line = launcher.readLine(30000);
    ASSERT_TRUE(line) << launcher.errText();
    Page page = parsePageLine(*line, "Launcher page");
    EXPECT_EQ(callPage(page, "applyPatch", R"(["github", ""])"), json::parse(R"({"result": null})"));
    ASSERT_TRUE(svc.waitHeld(1)) << "the download never reached the release service";

    launcher.signal(SIGTERM);
    std::optional<int> code = launcher.wait(2000);
    EXPECT_TRUE(code) << "still running 2 s after it was asked to end";
    if (!code) {
        svc.openGate();
        launcher.wait(60000);
    }
    EXPECT_EQ(entriesIn(home / "tmp"), std::vector<std::string>{});
    EXPECT_EQ(entriesIn(install), std::vector<std::string>{});
}

// "Play game" closes the shader cache window 800 ms after the game has started; a window closed before
// that ends cleanly: its timer stops with it and nothing touches the closed host afterwards (the
// sanitizer build reports any use after free and fails the exit code).
TEST(ShaderCacheWindow, ClosedRightAfterPlayEndsCleanly) {
    TempDir home;
    std::string install = home / "Games/MRF PC Port";
    installFakeGame(install);
    writeGameFolder(install + "/game");
    writeGameInfo(install);
    writeText(home / "config/MRFPCPort/launcher.json", json{{"install_dir", install}}.dump());
    auto env = serveEnv(home);
    env["FAKE_MRF_RECORD"] = home / "record.txt";
    Child launcher(launcherExePath(), {"--shader-cache"}, env);
    auto line = launcher.readLine(30000);
    ASSERT_TRUE(line) << launcher.errText();
    Page page = parsePageLine(*line, "Shader cache page");
    EXPECT_EQ(callPage(page, "scPlay"), json::parse(R"({"result": null})"));
    launcher.signal(SIGTERM);
    EXPECT_EQ(launcher.wait(60000), 0) << launcher.errText();
    EXPECT_EQ(launcher.errText().find("AddressSanitizer"), std::string::npos) << launcher.errText();
    EXPECT_NE(waitForLines(home / "record.txt"), "<missing>") << "the game was not started";
}

TEST(LauncherWindow, NativeWindowShowsItsPageAndClosesWithCode0) {
    nativeWindowSmoke({}, "Marrowfall - PC Port Launcher");
}

TEST(ShaderCacheWindow, NativeWindowShowsItsPageAndClosesWithCode0) {
    nativeWindowSmoke({"--shader-cache"}, "Marrowfall - Shader Cache");
}

}  // namespace
