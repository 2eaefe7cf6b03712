// Opening a window where the window module (and with it GTK and WebKitGTK) is missing: the launcher is
// copied alone into a folder, as on a machine without the window's libraries.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/testutil.h"
#include "support/xiso_builder.h"

namespace {

constexpr const char *kMissing =
    "mrf-launcher: cannot open the window: mrf-launcher-window.so is not installed (the window needs GTK 3 "
    "and WebKitGTK 4.1, e.g. the package libwebkit2gtk-4.1-0; the command-line modes work without them)\n";

struct LoneLauncher {
    TempDir t;
    std::string exe = t / "bin/mrf-launcher";
    std::string notified = t / "notified.txt";
    std::string tools = t / "tools";
    LoneLauncher() {
        std::filesystem::create_directories(t / "bin");
        std::filesystem::copy_file(launcherExe(), exe);
        // A stand-in for the desktop's notifier that records its arguments, one per line.
        writeText(tools + "/notify-send", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + notified +
                                              ".tmp' && mv '" + notified + ".tmp' '" + notified + "'\n");
        ::chmod((tools + "/notify-send").c_str(), 0755);
    }
    RunResult run(const std::vector<std::string> &args, const std::string &display) {
        return runProgram(exe, args,
                          {{"DISPLAY", display},
                           {"WAYLAND_DISPLAY", ""},
                           {"PATH", tools + ":/usr/bin:/bin"},
                           {"ASAN_OPTIONS", "detect_leaks=0"}});
    }
    // The notifier runs on its own; wait for its record (renamed into place once written whole).
    std::string notification() {
        for (int i = 0; i < 200 && !std::filesystem::exists(notified); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return readText(notified);
    }
};

}  // namespace

TEST(WindowModule, MissingModuleSaysSoInOneLineAndOnTheDesktop) {
    for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"--shader-cache"}}) {
        LoneLauncher l;
        RunResult r = l.run(args, ":97");
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, kMissing);
        EXPECT_EQ(r.out, "");
        std::string line(kMissing);
        line.pop_back();
        EXPECT_EQ(
            l.notification(),
            "--app-name=MRF PC Port Launcher\n--icon=dialog-error\n--\nMRF PC Port Launcher\n" + line + "\n");
    }
}

TEST(WindowModule, CommandLineModesRunWithoutIt) {
    LoneLauncher l;
    gameImage().write(l.t / "game.iso");
    RunResult r = l.run({"--inspect-iso", l.t / "game.iso"}, ":97");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("OK\n")) << r.out;
}
