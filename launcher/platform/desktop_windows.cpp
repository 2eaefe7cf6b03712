#include <windows.h>

#include <array>

#include "base/paths.h"
#include "platform/platform.h"
#include "platform/windows_internal.h"

namespace platform {

namespace {

// The default value of the program's App Paths key (HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE): the full
// path of the program, as installers record it for the shell; empty when absent.
std::string appPath(HKEY root, const wchar_t *program) {
    std::wstring key = std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + program;
    wchar_t value[MAX_PATH * 2];
    DWORD size = sizeof value;
    if (RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return {};
    std::string path = narrow(value);
    // Some installers record the path in quotes.
    if (path.size() >= 2 && path.front() == '"' && path.back() == '"') path = path.substr(1, path.size() - 2);
    return path;
}

bool isProgram(const std::string &path) {
    if (!isAbsolutePath(path)) return false;
    DWORD attrs = GetFileAttributesW(widePath(path).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::string envFolder(const wchar_t *name) {
    wchar_t buf[MAX_PATH + 1];
    DWORD n = GetEnvironmentVariableW(name, buf, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return {};
    return narrow(std::wstring_view(buf, n));
}

}  // namespace

std::optional<AppBrowser> findAppBrowser() {
    struct Browser {
        const char *name;
        const wchar_t *program;
        const char *folder;  // below a programs folder or the local application data
    };
    static constexpr std::array<Browser, 3> kBrowsers{{
        {"Microsoft Edge", L"msedge.exe", "Microsoft\\Edge\\Application\\msedge.exe"},
        {"Google Chrome", L"chrome.exe", "Google\\Chrome\\Application\\chrome.exe"},
        {"Chromium", L"chromium.exe", "Chromium\\Application\\chrome.exe"},
    }};
    const std::string roots[] = {envFolder(L"ProgramFiles"), envFolder(L"ProgramFiles(x86)"),
                                 userLocalDataDir()};
    for (const Browser &b : kBrowsers) {
        for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
            if (std::string path = appPath(root, b.program); isProgram(path)) return AppBrowser{b.name, path};
        for (const std::string &root : roots)
            if (!root.empty())
                if (std::string path = joinPath(root, b.folder); isProgram(path))
                    return AppBrowser{b.name, path};
    }
    return std::nullopt;
}

void notifyUser(const std::string &title, const std::string &text, NoticeKind kind) {
    // A message box for a player who started the program from the shell. A program whose standard error
    // reaches a console or a file has already told it there, and a box would wait for a click nobody gives.
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err && err != INVALID_HANDLE_VALUE && GetFileType(err) != FILE_TYPE_UNKNOWN) return;
    MessageBoxW(nullptr, widen(text).c_str(), widen(title).c_str(),
                MB_OK | MB_SETFOREGROUND | (kind == NoticeKind::Error ? MB_ICONERROR : MB_ICONINFORMATION));
}

}  // namespace platform
