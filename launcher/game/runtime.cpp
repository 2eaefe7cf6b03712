/*
 * Answers from files on disk, keeping no state between calls, whether the C++ runtime is present
 * and what crash log a game run left.
 */
#include "game/runtime.h"

#include <algorithm>

#include "base/paths.h"
#include "platform/platform.h"

namespace {

constexpr size_t kCrashTextLimit = 1800;
constexpr const char *kVCRuntimeFiles[] = {"vcruntime140.dll", "vcruntime140_1.dll", "msvcp140.dll",
                                           "msvcp140_atomic_wait.dll"};

}  // namespace

bool hasVCRuntime(const std::string &installDir, const std::string &systemDir) {
    // Each library may lie in either folder, so a set split between the two passes.
    for (const char *f : kVCRuntimeFiles)
        if (!platform::statPath(joinPath(systemDir, f)) && !platform::statPath(joinPath(installDir, f)))
            return false;
    return true;
}

std::string crashText(const std::string &installDir, std::chrono::system_clock::time_point from) {
    std::string path = platform::foldedPath(installDir, "logs/crash.txt");
    auto modified = platform::modifiedTime(path);
    // Drops a log left by an earlier run, and one stamped exactly `from`.
    if (!modified || *modified <= from) return {};
    auto f = platform::File::openRead(path);
    if (!f) return {};
    auto size = f->size();
    if (!size) return {};
    // Only the tail is read: a log of any size costs at most the limit.
    size_t want = size_t(std::min<int64_t>(*size, int64_t(kCrashTextLimit)));
    std::string text(want, '\0');
    // A 5000-byte log is read from offset 3200.
    auto n = f->readAt(text, *size - int64_t(want));
    if (!n) return {};
    // After a short read, the unfilled zero bytes must not stay in the text.
    text.resize(*n);
    return uint64_t(*size) > kCrashTextLimit ? "..." + text : text;
}
