/*
 * Tells whether an install can find the Visual C++ runtime, and fetches the end of a crash log
 * written after a given moment.
 */
#include "game/launch.h"

#include <algorithm>
#include <filesystem>

#include "base/files.h"
#include "base/paths.h"

namespace {

constexpr size_t kCrashTextLimit = 1800;
constexpr const char *kVCRuntimeFiles[] = {"vcruntime140.dll", "vcruntime140_1.dll", "msvcp140.dll",
                                           "msvcp140_atomic_wait.dll"};

}  // namespace

bool hasVCRuntime(const std::string &installDir, const std::string &systemDir) {
    // Each DLL may lie in either folder, so a set split between the two is complete.
    for (const char *f : kVCRuntimeFiles)
        if (!statPath(joinPath(systemDir, f)) && !statPath(joinPath(installDir, f))) return false;
    return true;
}

std::string crashText(const std::string &installDir, std::chrono::system_clock::time_point from) {
    std::string path = joinPath(installDir, "logs/crash.txt");
    std::error_code ec;
    auto modified = std::filesystem::last_write_time(path, ec);
    // A log no newer than from belongs to an earlier run and gives an empty text, as a missing one
    // does.
    if (ec || std::chrono::file_clock::to_sys(modified) <= from) return {};
    auto f = File::openRead(path);
    if (!f) return {};
    auto size = f->size();
    if (!size) return {};
    // Only the tail is read: a log of any size costs at most the limit.
    size_t want = size_t(std::min<int64_t>(*size, int64_t(kCrashTextLimit)));
    std::string text(want, '\0');
    // A log of 5,000 bytes is read from byte 3,200 and gets "..." in front; one of 1,800 is
    // returned whole.
    auto n = f->readAt(text, *size - int64_t(want));
    if (!n) return {};
    text.resize(*n);
    return uint64_t(*size) > kCrashTextLimit ? "..." + text : text;
}
