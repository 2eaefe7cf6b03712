#include <windows.h>

#include "platform/platform.h"
#include "platform/windows_internal.h"

namespace platform {

void notifyUser(const std::string &title, const std::string &text, NoticeKind kind) {
    // A message box for a player who started the program from the shell. A program whose standard error
    // reaches a console or a file has already told it there, and a box would wait for a click nobody gives.
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err && err != INVALID_HANDLE_VALUE && GetFileType(err) != FILE_TYPE_UNKNOWN) return;
    MessageBoxW(nullptr, widen(text).c_str(), widen(title).c_str(),
                MB_OK | MB_SETFOREGROUND | (kind == NoticeKind::Error ? MB_ICONERROR : MB_ICONINFORMATION));
}

}  // namespace platform
