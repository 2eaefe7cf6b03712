// The one entry of the window module ("mrf-launcher-window.so" on Linux, platform::moduleFileName). The
// executable holds the command-line modes and the core; GTK, WebKitGTK and the loopback HTTP server live in
// the module, which the executable opens only when a window is wanted, so the command-line modes run where
// they are missing.
#pragma once

inline constexpr const char *kWindowModuleStem = "mrf-launcher-window";
inline constexpr const char *kWindowEntryName = "mrf_window_main";

enum class WindowKind : int {
    Launcher = 1,     // the launcher window
    ShaderCache = 2,  // "--shader-cache"
};

// int mrf_window_main(int kind, int argc, const char *const *argv): runs the window until it closes and
// returns the process exit code; argv holds the arguments after the program name.
using WindowEntry = int (*)(int kind, int argc, const char *const *argv);
