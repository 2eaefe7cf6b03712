// What a player waits on when the launcher opens: the time from starting it to the Play page showing the
// installation's state in the native window, under a virtual display, side by side with the floor: a
// minimal WebKitGTK program of this benchmark's own (run as "bench-page_start --floor") whose page makes
// one bridge call and draws its answer. Both are timed the same way, from the start of the process to the
// first screen grab that shows the success green (the launcher's "Ready" and status diamond, the floor's
// square), in alternating rounds; the ratio of the medians is the result (target: at most 1.2).
// Also prints the size of the embedded pages and the launcher's idle CPU (with its web process) over 10 s
// with animations turned off, after the state is drawn and nothing happens.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "measure.h"
#include "support/child.h"
#include "support/game_fixture.h"
#include "support/testutil.h"
#include "support/xiso_builder.h"
#include "ui/pages.h"

namespace {

using Clock = std::chrono::steady_clock;

// ---- the floor: one window, one page, one bridge call ----

const char *kFloorPage = R"(<!doctype html><html><body style="margin:0;background:#0b0b0d">
<div id="d" style="width:60px;height:60px"></div>
<script>window.webkit.messageHandlers.floor.postMessage('getState');</script></body></html>)";

void floorMessage(WebKitUserContentManager *, WebKitJavascriptResult *, gpointer view) {
    // The answer goes back into the page, which draws it.
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view),
                                        "document.getElementById('d').style.background='#3ec46d'", -1,
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

int runFloor() {
    gtk_init(nullptr, nullptr);
    GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 1180, 740);
    gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
    WebKitUserContentManager *ucm = webkit_user_content_manager_new();
    GtkWidget *view = webkit_web_view_new_with_user_content_manager(ucm);
    g_signal_connect(ucm, "script-message-received::floor", G_CALLBACK(floorMessage), view);
    webkit_user_content_manager_register_script_message_handler(ucm, "floor");
    gtk_container_add(GTK_CONTAINER(win), view);
    g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kFloorPage, "about:blank");
    gtk_widget_show_all(win);
    gtk_main();
    return 0;
}

// ---- measuring ----

// Waits until the screen shows at least minPixels of the success green; the time since start, or nothing
// after 60 s.
std::optional<double> untilGreen(Display *d, Clock::time_point start, int minPixels) {
    Window root = DefaultRootWindow(d);
    XWindowAttributes a{};
    XGetWindowAttributes(d, root, &a);
    while (Clock::now() - start < std::chrono::seconds(60)) {
        XImage *img = XGetImage(d, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        int green = 0;
        if (img) {
            for (int y = 0; y < a.height && green < minPixels; y += 2)
                for (int x = 0; x < a.width; x += 2) {
                    unsigned long p = XGetPixel(img, x, y);
                    int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
                    if (std::abs(r - 0x3e) <= 6 && std::abs(g - 0xc4) <= 6 && std::abs(b - 0x6d) <= 6)
                        ++green;
                }
            XDestroyImage(img);
        }
        if (green >= minPixels) return std::chrono::duration<double>(Clock::now() - start).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

// CPU seconds used so far by pid and each process below it, by process id.
std::map<pid_t, double> cpuByProcess(pid_t top) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, double> cpu;
    long tick = sysconf(_SC_CLK_TCK);
    DIR *proc = opendir("/proc");
    while (dirent *e = proc ? readdir(proc) : nullptr) {
        pid_t pid = atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream f("/proc/" + std::string(e->d_name) + "/stat");
        std::string s((std::istreambuf_iterator<char>(f)), {});
        size_t close = s.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(s.substr(close + 2));
        std::string field;
        std::vector<std::string> v;
        while (rest >> field)
            v.push_back(field);
        if (v.size() < 13) continue;
        parent[pid] = atoi(v[1].c_str());
        cpu[pid] = double(atoll(v[11].c_str()) + atoll(v[12].c_str())) / double(tick);
    }
    if (proc) closedir(proc);
    std::map<pid_t, double> out;
    for (auto &[pid, c] : cpu)
        for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0)
            if (p == top) {
                out[pid] = c;
                break;
            }
    return out;
}

// CPU seconds that top and the processes below it used over the interval (processes alive at both ends).
double cpuOver(pid_t top, std::chrono::seconds interval) {
    auto before = cpuByProcess(top);
    std::this_thread::sleep_for(interval);
    auto after = cpuByProcess(top);
    double used = 0;
    for (auto &[pid, c] : before)
        if (after.count(pid)) used += after[pid] - c;
    return used;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::string(argv[1]) == "--floor") return runFloor();
    std::string self = std::filesystem::canonical("/proc/self/exe");

    std::printf("embedded pages: launcher %zu bytes, shader cache %zu bytes\n", kLauncherPage.size(),
                kShaderCachePage.size());
    VirtualDisplay display;
    if (!display.ok()) {
        std::printf("page_start: no virtual display (%s)\n", display.why().c_str());
        return 1;
    }
    TempDir home;
    std::string dir = home / "Games/MRF PC Port";
    writeGameFolder(dir + "/game");
    writeGameInfo(dir);
    installFakeGame(dir);
    writeText(home / "config/MRFPCPort/launcher.json", "{\"install_dir\": \"" + dir + "\"}");
    // Animations off, as a player who asks for reduced motion has them.
    writeText(home / "config/gtk-3.0/settings.ini", "[Settings]\ngtk-enable-animations=0\n");
    std::map<std::string, std::string> env = {{"DISPLAY", display.name()},
                                              {"MRF_LAUNCHER_UI", ""},
                                              {"XDG_CONFIG_HOME", home / "config"},
                                              {"HOME", home.path()}};
    Display *x = XOpenDisplay(display.name().c_str());
    if (!x) {
        std::printf("page_start: cannot open %s\n", display.name().c_str());
        return 1;
    }

    const int rounds = 7;
    std::vector<double> launcher, floor;
    double idleCpu = -1;
    for (int i = 0; i < rounds; ++i) {
        for (bool isFloor : {false, true}) {
            auto start = Clock::now();
            Child c(isFloor ? self : launcherExePath(),
                    isFloor ? std::vector<std::string>{"--floor"} : std::vector<std::string>{}, env);
            auto t = untilGreen(x, start, isFloor ? 200 : 100);
            if (!t) {
                std::printf("page_start: %s never drew its state: %s\n", isFloor ? "floor" : "launcher",
                            c.errText().c_str());
                return 1;
            }
            (isFloor ? floor : launcher).push_back(*t * 1000);
            if (!isFloor && i == rounds - 1) {
                std::this_thread::sleep_for(std::chrono::seconds(2));  // let start-up work settle
                idleCpu = cpuOver(c.pid(), std::chrono::seconds(10)) / 10 * 100;
            }
            c.signal(SIGTERM);
            c.wait(10000);
        }
    }
    XCloseDisplay(x);
    double l = bench::median(launcher), f = bench::median(floor);
    std::printf(
        "start to first drawn state (median of %d): launcher %.0f ms, floor %.0f ms, ratio %.2f (target <= "
        "1.2)\n",
        rounds, l, f, l / f);
    std::printf("launcher rounds:");
    for (double v : launcher)
        std::printf(" %.0f", v);
    std::printf("\nfloor rounds:   ");
    for (double v : floor)
        std::printf(" %.0f", v);
    std::printf("\nidle CPU of the launcher window over 10 s: %.1f%% of one core\n", idleCpu);
    return 0;
}
