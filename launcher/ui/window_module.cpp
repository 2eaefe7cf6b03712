// The window module's entry: the executable calls it through core/window_entry.h once it has loaded the
// module. MRF_WINDOW_EXPORT, set by the build, exports it (and nothing else) from the module.
#include <string>
#include <vector>

#include "core/window_entry.h"
#include "ui/windows.h"

extern "C" MRF_WINDOW_EXPORT int mrf_window_main(int kind, int argc, const char *const *argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.emplace_back(argv[i]);
    switch (static_cast<WindowKind>(kind)) {
        case WindowKind::Launcher:
            return runLauncherWindow(args);
        case WindowKind::ShaderCache:
            return runShaderCacheWindow();
    }
    return 2;
}
