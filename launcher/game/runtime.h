// The game's runtime: the running game process of an App, the Visual C++ runtime check, and the crash log
// that a game's end reports. Launch itself is a member of App (core/app.h), defined in core/launch.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "game/runner.h"

namespace platform {
class Process;
}

// The game an App started, the install folder it was started from (where its crash log lies), and the
// runner that started a Windows build.
struct GameProcess {
    GameProcess(std::shared_ptr<platform::Process> p, std::string dir, std::optional<Runner> r = {})
        : proc(std::move(p)), installDir(std::move(dir)), runner(std::move(r)) {}
    std::shared_ptr<platform::Process> proc;
    std::string installDir;
    std::optional<Runner> runner;
    // The runner is still making the install folder's prefix; the game itself has not started yet.
    std::atomic<bool> preparing{false};
};

// Whether every file of the Microsoft C++ runtime ("vcruntime140.dll", "vcruntime140_1.dll",
// "msvcp140.dll", "msvcp140_atomic_wait.dll") can be examined in the system folder or the install folder.
bool hasVCRuntime(const std::string &installDir, const std::string &systemDir);

// The crash text of a game that ran from `from` on: "logs/crash.txt" of the install folder when it was
// modified after `from`, cut to "..." and its last 1800 bytes when longer; empty otherwise or when it
// cannot be read.
std::string crashText(const std::string &installDir, std::chrono::system_clock::time_point from);
