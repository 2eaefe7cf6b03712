// A Windows stand-in for the game, built with MinGW-w64 and copied into test install folders as "mrf.exe"
// for the tests that run it through Wine. Its working folder is the install folder; what it does comes
// from environment variables, which the runner hands on:
//   first it writes logs\win_mrf.txt (whole, through a temporary name, so a reader never sees half of
//   it): "cwd=" its working folder, one "arg=" line per argument (the
//   program's own path first), "env=SteamGameId=VALUE" when Steam's variable is set, and for
//   "--mrf_settings_file=PATH" a line "settings:" and that file's text
//   WIN_MRF_PATHS         write this text to logs\paths.txt at start
//   WIN_MRF_PRECACHE      write this text to logs\precache.json at start (the shader cache build's progress)
//   WIN_MRF_CHILD_MS      start a copy of itself that runs this many milliseconds
//   WIN_MRF_RUN_MS        then run this many milliseconds (default 0)
//   WIN_MRF_PRECACHE_END  then write this text to logs\precache.json
//   WIN_MRF_CRASH         then write this text to logs\crash.txt
//   WIN_MRF_EXIT          then end with this exit code (default 0)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static const char *env(const char *name) {
    const char *v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// Writes a whole file below logs, through a temporary name, so a reader never sees half of it.
static void writeLog(const char *name, const char *text) {
    CreateDirectoryA("logs", nullptr);
    std::string path = std::string("logs\\") + name, tmp = path + ".tmp";
    if (FILE *f = std::fopen(tmp.c_str(), "wb")) {
        std::fputs(text, f);
        std::fclose(f);
        MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
}

static void startChild(const char *self, const char *ms) {
    SetEnvironmentVariableA("WIN_MRF_RUN_MS", ms);
    SetEnvironmentVariableA("WIN_MRF_CHILD_MS", nullptr);
    SetEnvironmentVariableA("WIN_MRF_CRASH", nullptr);
    std::string cmd = std::string("\"") + self + "\" child";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

int main(int argc, char **argv) {
    bool child = argc > 1 && std::strcmp(argv[1], "child") == 0;
    if (!child) {
        CreateDirectoryA("logs", nullptr);
        if (FILE *f = std::fopen("logs\\win_mrf.txt.tmp", "wb")) {
            char cwd[MAX_PATH] = "?";
            GetCurrentDirectoryA(sizeof cwd, cwd);
            std::fprintf(f, "cwd=%s\n", cwd);
            for (int i = 0; i < argc; ++i)
                std::fprintf(f, "arg=%s\n", argv[i]);
            if (const char *steam = env("SteamGameId")) std::fprintf(f, "env=SteamGameId=%s\n", steam);
            const char *flag = "--mrf_settings_file=";
            for (int i = 1; i < argc; ++i) {
                if (std::strncmp(argv[i], flag, std::strlen(flag)) != 0) continue;
                std::fprintf(f, "settings:\n");
                if (FILE *s = std::fopen(argv[i] + std::strlen(flag), "rb")) {
                    char buf[4096];
                    size_t n;
                    while ((n = std::fread(buf, 1, sizeof buf, s)) > 0)
                        std::fwrite(buf, 1, n, f);
                    std::fclose(s);
                } else {
                    std::fprintf(f, "(cannot open)\n");
                }
            }
            std::fclose(f);
            MoveFileExA("logs\\win_mrf.txt.tmp", "logs\\win_mrf.txt", MOVEFILE_REPLACE_EXISTING);
        }
        if (const char *text = env("WIN_MRF_PATHS")) writeLog("paths.txt", text);
        if (const char *text = env("WIN_MRF_PRECACHE")) writeLog("precache.json", text);
        if (const char *ms = env("WIN_MRF_CHILD_MS")) startChild(argv[0], ms);
    }
    if (const char *ms = env("WIN_MRF_RUN_MS")) Sleep(DWORD(std::atol(ms)));
    if (!child) {
        if (const char *text = env("WIN_MRF_PRECACHE_END")) writeLog("precache.json", text);
        if (const char *text = env("WIN_MRF_CRASH")) writeLog("crash.txt", text);
    }
    const char *code = env("WIN_MRF_EXIT");
    return code ? std::atoi(code) : 0;
}
