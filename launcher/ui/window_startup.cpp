#include "ui/window_startup.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "base/paths.h"
#include "core/app.h"

std::string webviewDataDir() {
    return joinPath(parentDir(configPath()), "webview");
}

bool debugFromEnv() {
    const char *v = std::getenv("MRF_LAUNCHER_DEBUG");
    return v && *v;
}

void reportNoWindow(const std::string &what, const Error &why) {
    fmt::print(stderr,
               "This {} needs the WebKitGTK web view and a graphical display.\n"
               "Install it from your distribution's packages (libwebkit2gtk-4.1-0) and try again.\n"
               "({}; MRF_LAUNCHER_UI=browser opens the {} in your web browser instead)\n",
               what, why.message, what);
    std::fflush(stderr);
}
