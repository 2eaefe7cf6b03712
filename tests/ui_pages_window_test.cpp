// The pages in the real native window under a virtual display: the launcher window on its Play page and the
// shader cache window, each saved as a screenshot (kept under the build's artefacts folder) and checked
// for what it must show.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "support/child.h"
#include "support/game_fixture.h"
#include "support/testutil.h"
#include "support/xiso_builder.h"

namespace {

struct Shot {
    size_t colours = 0;
    size_t accent = 0;  // pixels of the red accent (#c8102e, the current page's button and primary buttons)
    size_t green = 0;   // pixels of the success green (#3ec46d: "Ready", the status diamond)
};

Shot examine(const std::string &png) {
    Shot s;
    GError *err = nullptr;
    GdkPixbuf *pb = gdk_pixbuf_new_from_file(png.c_str(), &err);
    if (!pb) {
        ADD_FAILURE() << png << ": " << (err ? err->message : "cannot load");
        if (err) g_error_free(err);
        return s;
    }
    int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb), stride = gdk_pixbuf_get_rowstride(pb);
    int n = gdk_pixbuf_get_n_channels(pb);
    const guchar *px = gdk_pixbuf_get_pixels(pb);
    std::set<uint32_t> seen;
    auto near = [](const guchar *p, int r, int g, int b) {
        return std::abs(p[0] - r) <= 6 && std::abs(p[1] - g) <= 6 && std::abs(p[2] - b) <= 6;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const guchar *p = px + y * stride + x * n;
            seen.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
            if (near(p, 0xc8, 0x10, 0x2e)) ++s.accent;
            if (near(p, 0x3e, 0xc4, 0x6d)) ++s.green;
        }
    s.colours = seen.size();
    g_object_unref(pb);
    return s;
}

std::string artefactsDir() {
    std::string dir = std::string(MRF_TEST_ARTEFACTS_DIR);
    std::filesystem::create_directories(dir);
    return dir;
}

// Starts the launcher natively with args against a ready install, waits for its window titled title to
// show done(shot), and keeps the screenshot as artefact name.
void nativeShot(const std::vector<std::string> &args, const std::string &title, const std::string &name,
                const std::function<bool(const Shot &)> &done) {
    VirtualDisplay display;
    if (!display.ok()) GTEST_SKIP() << "Xvfb cannot run here: " << display.why();
    TempDir home;
    std::string dir = home / "Games/MRF PC Port";
    writeGameFolder(dir + "/game");
    writeGameInfo(dir);
    installFakeGame(dir);
    writeText(dir + "/game/marrowfall/maps/c1m1_hotel.360.bsp", "map");
    writeText(home / "config/MRFPCPort/launcher.json", "{\"install_dir\": \"" + dir + "\"}");
    std::map<std::string, std::string> env = {{"ASAN_OPTIONS", "detect_leaks=0"},
                                              {"DISPLAY", display.name()},
                                              {"MRF_LAUNCHER_UI", ""},
                                              {"XDG_CONFIG_HOME", home / "config"},
                                              {"HOME", home.path()}};
    Child launcher(launcherExePath(), args, env);
    std::map<std::string, std::string> xenv = {{"ASAN_OPTIONS", "detect_leaks=0"},
                                               {"DISPLAY", display.name()}};
    RunResult found = runProgram(testProgram("xwindow"), {"find", title, "60"}, xenv);
    ASSERT_EQ(found.code, 0) << "no window titled " << title << "; launcher: " << launcher.errText();
    std::string id = found.out.substr(0, found.out.find('\n'));

    // The window names itself as the desktop entry does (its StartupWMClass) and carries the launcher's
    // icon at the sizes the build renders, also where no icon theme holds it.
    RunResult identity = runProgram(testProgram("xwindow"), {"identity", id}, xenv);
    EXPECT_EQ(identity.out, "WM_CLASS mrf-launcher mrf-launcher\nICONS 32x32 48x48 64x64 128x128 256x256\n");

    std::string png = artefactsDir() + "/" + name;
    Shot s;
    // The window draws its page some time after it appears; wait for the drawn state, not for a time.
    for (int i = 0; i < 150; ++i) {
        RunResult r = runProgram(testProgram("xwindow"), {"shot", id, png}, xenv);
        ASSERT_EQ(r.code, 0) << r.err;
        s = examine(png);
        if (done(s)) break;
        usleep(200000);
    }
    EXPECT_GE(s.colours, 50u) << "the window stayed blank: " << png;
    EXPECT_GE(s.accent, 200u) << "no red accent in " << png;
    EXPECT_TRUE(done(s)) << png << ": " << s.colours << " colours, " << s.accent << " accent, " << s.green
                         << " green";
    runProgram(testProgram("xwindow"), {"close", id}, xenv);
    EXPECT_EQ(launcher.wait(30000), 0) << launcher.errText();
}

TEST(PagesWindow, LauncherWindowShowsThePlayPageWithItsState) {
    // A ready install shows "Ready" and the status diamond in green once the state is drawn.
    nativeShot({}, "Marrowfall - PC Port Launcher", "native-play.png",
               [](const Shot &s) { return s.colours >= 50 && s.accent >= 200 && s.green >= 100; });
}

TEST(PagesWindow, ShaderCacheWindowShowsItsPage) {
    nativeShot({"--shader-cache"}, "Marrowfall - Shader Cache", "native-shader-cache.png",
               [](const Shot &s) { return s.colours >= 50 && s.accent >= 200; });
}

}  // namespace
