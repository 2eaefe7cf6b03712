// Process entry: chooses the shader cache window, a command-line mode, or the launcher window.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "ui/windows.h"

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (!args.empty() && args[0] == "--shader-cache") return runShaderCacheWindow();
    if (CliResult r = cli(args); r.handled) {
        std::fflush(nullptr);
        std::exit(r.code);
    }
    return runLauncherWindow(args);
}
