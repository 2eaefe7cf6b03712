/*
 * Words a failed system call as "open /x: No such file or directory", dropping an empty path.
 */
#include "base/error.h"

#include <cstring>

Error sysError(std::string_view op, std::string_view path, int err) {
    Error e;
    e.message = path.empty() ? fmt::format("{}: {}", op, std::strerror(err))
                             : fmt::format("{} {}: {}", op, path, std::strerror(err));
    e.sysErrno = err;
    return e;
}
