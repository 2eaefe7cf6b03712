// The temporary name of a file being written (no system calls of its own).
#include <algorithm>

#include <fmt/format.h>

#include "platform/platform.h"

namespace platform {

std::string partName(std::string_view name, size_t nameMax) {
    constexpr std::string_view kSuffix = ".part";
    if (name.size() + kSuffix.size() <= nameMax) return std::string(name) + std::string(kSuffix);
    uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a: stable from run to run, so a rerun truncates the same file
    for (unsigned char c : name) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    const std::string tail = fmt::format("~{:016x}{}", h, kSuffix);
    size_t keep = nameMax > tail.size() ? std::min(name.size(), nameMax - tail.size()) : 0;
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;  // never half a UTF-8 character
    return std::string(name.substr(0, keep)) + tail;
}

}  // namespace platform
