// Shared by the Linux sources of the platform layer (no other code includes it): system errors in the form
// "open /games/x.iso: No such file or directory" with the kind of failure callers may act on, and file
// details from a stat record.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "base/error.h"
#include "platform/platform.h"

namespace platform {

Error sysError(std::string_view op, std::string_view path, int err = errno);
inline std::unexpected<Error> failSys(std::string_view op, std::string_view path, int err = errno) {
    return std::unexpected(sysError(op, path, err));
}

FileInfo infoOf(const struct stat &st);

}  // namespace platform
