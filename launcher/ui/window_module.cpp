// The window module's entry: the executable calls it through core/window_entry.h once it has loaded the
// module.
#include <string>
#include <vector>

#include "core/window_entry.h"
#include "ui/windows.h"

extern "C" __attribute__((visibility("default"))) int mrf_window_main(int kind, int argc,
                                                                      const char *const *argv) {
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
