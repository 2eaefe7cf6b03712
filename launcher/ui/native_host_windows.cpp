// The launcher's own window on Windows: the browser host's page in an application window of the player's
// Chromium-family browser (Edge, Chrome or Chromium), which ends the launcher when it closes; the page in
// the default browser when there is none. A host around an embedded web view of the system's own is the
// one file to replace this with (ARCHITECTURE.md says what it needs).
#include "ui/hosts.h"

std::string nativeWindowNeeds() {
    return "its page served on this computer's own address (127.0.0.1), shown in a web browser.\n"
           "Check that no security program blocks the launcher from listening there, and try again.";
}

Result<std::unique_ptr<WindowHost>> createNativeHost(const WindowOptions &opts) {
    return createBrowserHost(opts, BrowserShow::AppWindow);
}
