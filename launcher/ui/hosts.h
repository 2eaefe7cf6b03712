// The two window hosts that carry the page and its script bridge, and the choice between them:
// - native: a GTK 3 window filled by a WebKitGTK web view;
// - browser: a loopback HTTP server that serves the page (with the bridge script) to the user's own
//   browser; "serve" only serves it. Calls arrive as POST /call/NAME, script evaluations leave as a
//   Server-Sent Events stream, and every request must carry the run's random key.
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
};

enum class UiKind { Native, Browser, Serve };

// The host chosen by MRF_LAUNCHER_UI: unset or empty is native; anything but the three names fails.
Result<UiKind> uiKindFromEnv();

// A GTK window with a web view, shown at once and centred. Fails when there is no display.
Result<std::unique_ptr<WindowHost>> createNativeHost(const WindowOptions &opts);

// A browser host listening on 127.0.0.1 (port from MRF_LAUNCHER_PORT, else a free one). Without
// openBrowser, run() prints "<pageLabel>: http://127.0.0.1:PORT/?key=KEY" as its first line. With it, the
// key stays off every command line: the host writes a page that forwards to that address, readable by the
// user alone ("<runtime folder>/mrf-launcher-XXXXXX/page.html"), prints "<pageLabel>: PATH" and opens
// that page in the user's browser (platform::openLocalPage). SIGINT and SIGTERM end run() like
// terminate().
Result<std::unique_ptr<WindowHost>> createBrowserHost(const WindowOptions &opts, bool openBrowser);

// The host of the kind chosen by the environment.
Result<std::unique_ptr<WindowHost>> createWindowHost(const WindowOptions &opts);
