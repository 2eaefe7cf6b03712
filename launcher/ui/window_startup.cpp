/*
 * Works out start-up settings from the configuration path and the environment, and builds one
 * failure text that goes both to the terminal and to a desktop notice.
 */
#include "ui/window_startup.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "base/paths.h"
#include "core/app.h"
#include "platform/platform.h"

std::string webviewDataDir() {
    return joinPath(parentDir(configPath()), "webview");
}

bool debugFromEnv() {
    const char *v = std::getenv("MRF_LAUNCHER_DEBUG");
    // getenv returns null for an unset variable, so the pointer is tested before its first
    // character; "0" counts as on.
    return v && *v;
}

void reportNoWindow(const std::string &what, const Error &why) {
    std::string text = fmt::format(
        "This {} needs {}\n({}; MRF_LAUNCHER_UI=browser opens the {} in your web "
        "browser instead)",
        what, nativeWindowNeeds(), why.message, what);
    fmt::print(stderr, "{}\n", text);
    std::fflush(stderr);
    // A player who started it from a menu sees no standard error.
    platform::notifyUser("MRF PC Port", text);
}
