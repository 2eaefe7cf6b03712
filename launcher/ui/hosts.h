// The window hosts that carry the page and its script bridge, and the choice between them:
// - native: the system's own window (ui/native_host_SYSTEM.cpp): on Linux a GTK 3 window filled by a
//   WebKitGTK web view; on Windows the browser host's page in an application window ("app");
// - browser: a loopback HTTP server that serves the page (with the bridge script) to a browser: "app" shows
//   it in an application window of a Chromium-family browser started for it, "browser" in the user's
//   default browser, "serve" only serves it. Calls arrive as POST /call/NAME, script evaluations leave as
//   a Server-Sent Events stream, and every request must carry the run's random key.
// MRF_LAUNCHER_UI selects the host ("native" when unset); MRF_LAUNCHER_PORT fixes the browser host's port.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "core/window_host.h"

struct WindowOptions {
    std::string title;
    int width = 0;
    int height = 0;
    bool debug = false;     // developer extras and the default context menu
    std::string dataDir;    // the browser's data folder
    std::string pageLabel;  // the browser host's first output line: "<pageLabel>: http://..."
    // Opens an address in the user's browser: links that would leave the page (native host).
    std::function<void(const std::string &)> openUrl;
    // Whether a job runs: a browser host whose page has gone ends only once none does.
    std::function<bool()> busy;
};

enum class UiKind { Native, App, Browser, Serve };

// The host chosen by MRF_LAUNCHER_UI: unset or empty is native; anything but the four names fails.
Result<UiKind> uiKindFromEnv();

// How the browser host shows its page.
enum class BrowserShow {
    // Prints "<pageLabel>: http://127.0.0.1:PORT/?key=KEY" as its first line and serves until it is ended.
    Print,
    // Opens the page in the user's default browser (platform::openLocalPage) and ends once the page has
    // been gone for a few seconds with no job running (or was never opened within a minute).
    UserBrowser,
    // Starts a Chromium-family browser (platform::findAppBrowser) with the page in an application window
    // and a profile folder of its own ("<local application data>/MRFPCPort/browser"); the host ends when
    // that browser ends, as when a native window closes. When the browser hands the window to one already
    // running and ends, the host ends once the page has gone, as with UserBrowser; without such a browser
    // it is UserBrowser.
    AppWindow,
};

// A new page key: 32 hexadecimal digits from the system's random bytes; empty when there are none.
std::string newPageKey();
// Whether a key given with a request is the page key, in time that does not depend on where they differ.
bool samePageKey(std::string_view given, std::string_view key);

// The system's own window, shown at once and centred (Linux: a GTK window with a web view; fails when
// there is no display).
Result<std::unique_ptr<WindowHost>> createNativeHost(const WindowOptions &opts);
// What the native window needs, for the message when it cannot be made: "This launcher needs " and this,
// then the failure's reason.
std::string nativeWindowNeeds();

// A browser host listening on 127.0.0.1 (port from MRF_LAUNCHER_PORT, else a free one), showing its page
// as `show` says. Whenever a browser is handed the page, the key stays off every command line: the host
// writes a page that forwards to the address with the key, readable by the user alone ("<runtime
// folder>/mrf-launcher-XXXXXX/page.html"), prints "<pageLabel>: PATH" and hands the browser that page.
// SIGINT and SIGTERM (Windows: Ctrl+C, the console closing) end run() like terminate().
Result<std::unique_ptr<WindowHost>> createBrowserHost(const WindowOptions &opts, BrowserShow show);

// The host of the kind chosen by the environment.
Result<std::unique_ptr<WindowHost>> createWindowHost(const WindowOptions &opts);
