/*
 * Both windows as stand-alone stubs: each prints one line on standard output and returns 0.
 */
#include <fmt/format.h>

#include "ui/windows.h"

int runLauncherWindow(const std::vector<std::string> &) {
    fmt::print("The launcher window is not available in this build yet; use a command-line mode.\n");
    return 0;
}

int runShaderCacheWindow() {
    fmt::print("The shader cache window is not available in this build yet.\n");
    return 0;
}
