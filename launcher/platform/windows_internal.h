// Shared by the Windows sources of the platform layer (no other code but their tests includes it): UTF-8 and
// UTF-16 conversion at the system boundary, paths in the form the wide calls take, and system errors in the
// form "open C:\games\x.iso: The system cannot find the file specified" with the kind of failure callers
// may act on.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/platform.h"

namespace platform {

std::wstring widen(std::string_view s);
std::string narrow(std::wstring_view s);

// A path for the wide file calls: "/" becomes "\", and an absolute path long enough to meet the old
// 260-character limit is cleaned and given the "\\?\" prefix, which lifts it.
std::wstring widePath(const std::string &path);

// The system's text for an error code, without the line end and the full stop; where the system has none,
// our own for the codes the launcher meets (a small table), else "system error N".
std::string systemText(DWORD err);
Error sysError(std::string_view op, std::string_view path, DWORD err = GetLastError());
inline std::unexpected<Error> failSys(std::string_view op, std::string_view path,
                                      DWORD err = GetLastError()) {
    return std::unexpected(sysError(op, path, err));
}

// File details from a file's attributes (a reparse point is reported as a link).
FileInfo infoOf(DWORD attributes, uint64_t size);

inline HANDLE asHandle(intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}
inline intptr_t fromHandle(HANDLE h) {
    return reinterpret_cast<intptr_t>(h);
}

// Every file the launcher opens lets others read, write, rename and delete it: a file open here never
// stops another launcher from replacing it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace platform
