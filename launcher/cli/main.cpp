// Process entry: chooses the shader cache window, a command-line mode, or the launcher window. The windows
// live in a module loaded only when one is opened (cli/open_window.h).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/open_window.h"

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (!args.empty() && args[0] == "--shader-cache") return openWindow(WindowKind::ShaderCache, {});
    if (CliResult r = cli(args); r.handled) {
        std::fflush(nullptr);
        std::exit(r.code);
    }
    return openWindow(WindowKind::Launcher, args);
}
