// A stand-in program the Windows platform tests start:
//   win_helper lock DIR NAME      takes the folder lock, makes DIR\held, holds the lock until DIR\release
//                                 exists
//   win_helper tree PIDFILE       starts "win_helper sleep" (a child of its own), writes the child's id to
//                                 PIDFILE, and sleeps
//   win_helper sleep              sleeps for a minute
//   win_helper args OUTFILE ...   writes every argument after OUTFILE, as CommandLineToArgvW reads the
//                                 command line, in UTF-8, one a line, to OUTFILE
//   win_helper cat                copies standard input to standard output, with the value of the
//                                 variable HELPER_NOTE (if set) before it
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

}  // namespace

int main() {
    int argc = 0;
    wchar_t **wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(utf8(wargv[i]));
    if (args.empty()) return 2;
    const std::string mode = args[0];
    if (mode == "lock" && args.size() == 3) {
        auto lock = platform::lockFolder(args[1], args[2]);
        if (!lock || !lock->held()) return 3;
        (void)platform::writeFileAtomic(args[1] + "\\held", "");
        while (!platform::pathExists(args[1] + "\\release"))
            Sleep(10);
        return 0;
    }
    if (mode == "tree" && args.size() == 2) {
        auto self = platform::selfExePath();
        if (!self) return 3;
        auto child = platform::startProcess(*self, {"sleep"});
        if (!child) return 4;
        (void)platform::writeFileAtomic(args[1], std::to_string((*child)->id()));
        Sleep(60'000);
        return 0;
    }
    if (mode == "sleep") {
        Sleep(60'000);
        return 0;
    }
    if (mode == "args" && args.size() >= 2) {
        std::string text;
        for (size_t i = 2; i < args.size(); ++i)
            text += "[" + args[i] + "]\n";
        return platform::writeFileAtomic(args[1], text) ? 0 : 3;
    }
    if (mode == "cat") {
        HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD n = 0;
        if (const char *note = std::getenv("HELPER_NOTE"))
            WriteFile(out, note, DWORD(strlen(note)), &n, nullptr);
        char buf[4096];
        while (ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
            DWORD w = 0;
            WriteFile(out, buf, n, &w, nullptr);
        }
        return 7;
    }
    return 2;
}
