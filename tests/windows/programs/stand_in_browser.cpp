// A stand-in browser for the window's tests under Wine, copied to where Windows records browsers (as
// msedge.exe, chrome.exe, ...) or registered as the handler of .html files. It writes its program and every
// argument, as CommandLineToArgvW reads the command line, in UTF-8, one a line, to the file
// MRF_STANDIN_RECORD names (whole, through a rename), then stays open, as a browser window does, until the
// file MRF_STANDIN_CLOSE names exists.
#include <windows.h>  // first: the other system headers need it

#include <shellapi.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace {

std::string utf8(const wchar_t *w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

std::string env(const wchar_t *name) {
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(name, buf, 32768);
    return n == 0 || n >= 32768 ? std::string() : utf8(buf);
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t **wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::string lines;
    for (int i = 0; i < argc; ++i)
        lines += utf8(wargv[i]) + "\n";
    const std::string record = env(L"MRF_STANDIN_RECORD"), close = env(L"MRF_STANDIN_CLOSE");
    if (!record.empty() && !platform::writeFileAtomic(record, lines)) return 1;
    if (close.empty()) return 0;
    for (int i = 0; i < 6000 && !platform::pathExists(close); ++i)  // ten minutes at most
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}
