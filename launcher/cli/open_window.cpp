/*
 * Finds the window module relative to the running executable, loads it and calls its entry
 * function, whose result becomes the exit code. A failure before that call goes through refuse(),
 * which reports it and gives 1. The first candidate that exists is final: if it does not load, the
 * next one is not tried.
 */
#include "cli/open_window.h"

#include <cstdio>

#include <fmt/format.h>

#include "base/paths.h"
#include "platform/platform.h"

#ifndef MRF_WINDOW_MODULE_RELDIR
#define MRF_WINDOW_MODULE_RELDIR "../lib/mrf-launcher"
#endif

namespace {

constexpr const char *kTitle = "MRF PC Port Launcher";

int refuse(const std::string &why) {
    std::string line =
        fmt::format("mrf-launcher: cannot open the window: {} ({})", why, platform::windowModuleNeeds());
    fmt::print(stderr, "{}\n", line);
    std::fflush(stderr);
    platform::notifyUser(kTitle, line);
    return 1;
}

}  // namespace

// With the default folder and an executable in /usr/bin, the second candidate lies in
// /usr/lib/mrf-launcher.
std::vector<std::string> windowModuleCandidates(const std::string &exePath) {
    const std::string dir = parentDir(exePath);
    const std::string name = platform::moduleFileName(kWindowModuleStem);
    return {joinPath(dir, name), joinPath(joinPath(dir, MRF_WINDOW_MODULE_RELDIR), name)};
}

int openWindow(WindowKind kind, const std::vector<std::string> &args) {
    auto exe = platform::selfExePath();
    if (!exe) return refuse(exe.error().message);
    std::string path;
    for (const std::string &candidate : windowModuleCandidates(*exe)) {
        if (platform::pathExists(candidate)) {
            path = candidate;
            break;
        }
    }
    if (path.empty())
        return refuse(fmt::format("{} is not installed", platform::moduleFileName(kWindowModuleStem)));
    auto module = platform::loadModule(path);
    if (!module) return refuse(module.error().message);
    // The cast hides the function's type from the compiler, so the module's entry and WindowEntry
    // must change together.
    auto entry = reinterpret_cast<WindowEntry>((*module)->symbol(kWindowEntryName));
    if (!entry) return refuse(fmt::format("{} has no window entry", path));

    std::vector<const char *> argv;
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    // Ends the array as C's argv does; the count passed to the entry leaves this null out.
    argv.push_back(nullptr);
    // The module stays loaded until the process ends: threads of the toolkit may outlive the window.
    int code = entry(static_cast<int>(kind), static_cast<int>(args.size()), argv.data());
    (void)module->release();
    return code;
}
