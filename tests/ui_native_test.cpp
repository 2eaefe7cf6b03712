// The native host in this process, on a virtual display: bound functions run off the window's thread, so
// a call held by the release service leaves the window reading input, and its answer keeps the record's
// member order.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "core/app.h"
#include "support/child.h"
#include "support/fake_release_service.h"
#include "support/scoped_env.h"
#include "support/testutil.h"
#include "ui/bridge.h"
#include "ui/hosts.h"
#include "ui/launcher_functions.h"

// GTK, fontconfig and the web view's libraries keep memory until the process ends; leaks reached through
// them are not ours.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libwebkit2gtk-4.1.so\nleak:libjavascriptcoregtk-4.1.so\n"
           "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgio-2.0.so\nleak:libfontconfig.so\n"
           "leak:libpango\nleak:libcairo\nleak:libharfbuzz\nleak:libX11\nleak:libgdk_pixbuf\nleak:libatk\n"
           "leak:libdbus\nleak:libEGL\nleak:libGL\nleak:libepoxy\nleak:libsoup\nleak:libxkbcommon\n";
}

namespace {

using namespace std::chrono_literals;

// GTK opens its display once per process: one virtual display serves every test here.
VirtualDisplay &sharedDisplay() {
    static VirtualDisplay display;
    static bool set = display.ok() && ::setenv("DISPLAY", display.name().c_str(), 1) == 0;
    (void)set;
    return display;
}

// Whether the window's thread runs a function queued from another thread within the timeout: a GTK tick.
bool windowThreadTicks(WindowHost &host, std::chrono::milliseconds timeout) {
    auto ticked = std::make_shared<std::promise<void>>();
    auto done = ticked->get_future();
    host.dispatch([ticked] { ticked->set_value(); });
    return done.wait_for(timeout) == std::future_status::ready;
}

TEST(NativeHost, CallHeldByTheReleaseServiceLeavesTheWindowReadingInput) {
    VirtualDisplay &display = sharedDisplay();
    MRF_NEED_DISPLAY(display);
    TempDir home;
    FakeReleaseService svc;
    ScopedEnv env(svc.env());
    env.set("HOME", home / "home");
    env.set("XDG_CONFIG_HOME", home / "config");
    FakeReleaseService::Release release;
    release.tag = "v1.4.0";
    release.name = "MRF PC Port v1.4.0";
    release.body = "notes";
    release.assets.push_back(svc.asset("mrf-port-patch-1.4.0.zip", 100));
    svc.addRelease(std::string(kDefaultRepo), release);
    svc.closeGate("/repos/");

    App app;
    app.loadConfig();
    WindowOptions opts;
    opts.title = "Held call";
    opts.width = 480;
    opts.height = 320;
    auto created = createNativeHost(opts);
    ASSERT_TRUE(created) << created.error().message;
    WindowHost &host = **created;
    ASSERT_TRUE(bindLauncherFunctions(host, app));
    auto answered = std::make_shared<std::promise<std::string>>();
    std::future<std::string> answer = answered->get_future();
    ASSERT_TRUE(
        bridge::bind(host, "report", [answered](const std::string &text) { answered->set_value(text); }));
    host.loadHtml(
        "<!doctype html><title>t</title><body>held<script>"
        "listReleases().then(r => report(JSON.stringify(r)), e => report('error: ' + e));"
        "</script></body>");

    bool held = false, ticked = false, keyRead = false, stillHeld = false;
    std::string xerr;
    std::thread outside([&] {
        held = svc.waitHeld(1, 60s);
        if (held) {
            ticked = windowThreadTicks(host, 10s);
            // The helper keeps its display connection to the end: no leak check there.
            std::map<std::string, std::string> xenv = {{"DISPLAY", display.name()},
                                                       {"ASAN_OPTIONS", "detect_leaks=0"}};
            RunResult found = runProgram(testProgram("xwindow"), {"find", "Held call", "30"}, xenv);
            if (found.code == 0) {
                RunResult typed = runProgram(testProgram("xwindow"),
                                             {"type", found.out.substr(0, found.out.find('\n')), "a"}, xenv);
                keyRead = typed.code == 0;
                xerr = typed.err;
            } else {
                xerr = "no window titled \"Held call\"";
            }
            stillHeld = svc.heldNow() >= 1;
        }
        svc.openGate();
        answer.wait_for(60s);
        host.terminate();
    });
    host.run();
    outside.join();
    host.destroy();

    ASSERT_TRUE(held) << "the page's call never reached the release service";
    EXPECT_TRUE(ticked) << "the window's thread stood still during the call";
    EXPECT_TRUE(keyRead) << "the window did not read a key during the call: " << xerr;
    EXPECT_TRUE(stillHeld) << "the call ended before the window was tried";
    ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
    // The release record's members in their documented order, as the page received them.
    std::string text = answer.get();
    EXPECT_TRUE(text.starts_with(
        R"([{"tag":"v1.4.0","name":"MRF PC Port v1.4.0","notes":"notes","prerelease":false,)"))
        << text;
}

}  // namespace
