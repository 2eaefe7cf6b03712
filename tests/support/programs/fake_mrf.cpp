// A stand-in for the game executable, copied into test install folders as "mrf.exe". Its working folder is
// the install folder; what it does comes from environment variables:
//   FAKE_MRF_LOGS          the name of its log folder (default "logs"), as a game whose file system
//                          ignores letter case finds an existing "Logs"
//   FAKE_MRF_RECORD        append "pid=", "cwd=" and one "arg=" line per argument to this file, first thing
//   FAKE_MRF_RECORD_ENV    and one "env=NAME=VALUE" line for each variable named (comma-separated)
//   FAKE_MRF_PATHS         write this text to logs/paths.txt at start
//   FAKE_MRF_PRECACHE      write this text to logs/precache.json at start
//   FAKE_MRF_RUN_MS        then run this many milliseconds (default 0)
//   FAKE_MRF_PRECACHE_END  then write this text to logs/precache.json
//   FAKE_MRF_CRASH         then write this text to logs/crash.txt
//   FAKE_MRF_SIGNAL        then end by this signal
//   FAKE_MRF_EXIT          else end with this exit code (default 0)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

static const char *env(const char *name) {
    return std::getenv(name);
}

static void writeLog(const char *file, const char *text) {
    const char *logs = env("FAKE_MRF_LOGS");
    std::string folder = logs ? logs : "logs";
    ::mkdir(folder.c_str(), 0755);
    std::ofstream f(folder + "/" + file, std::ios::binary | std::ios::trunc);
    f << text;
}

int main(int argc, char **argv) {
    if (const char *rec = env("FAKE_MRF_RECORD")) {
        char cwd[4096] = "?";
        if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '?';
        std::ofstream f(rec, std::ios::app);
        f << "pid=" << ::getpid() << "\ncwd=" << cwd << "\n";
        for (int i = 1; i < argc; ++i)
            f << "arg=" << argv[i] << "\n";
        // FAKE_MRF_RECORD_ENV: names separated by ",", each recorded as "env=NAME=VALUE" (or "env=NAME"
        // unset).
        if (const char *names = env("FAKE_MRF_RECORD_ENV")) {
            std::string list = names;
            for (size_t from = 0; from <= list.size();) {
                size_t comma = std::min(list.find(',', from), list.size());
                std::string name = list.substr(from, comma - from);
                const char *value = env(name.c_str());
                f << "env=" << name << (value ? "=" + std::string(value) : "") << "\n";
                from = comma + 1;
            }
        }
    }
    if (const char *t = env("FAKE_MRF_PATHS")) writeLog("paths.txt", t);
    if (const char *t = env("FAKE_MRF_PRECACHE")) writeLog("precache.json", t);
    if (const char *ms = env("FAKE_MRF_RUN_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(ms)));
    if (const char *t = env("FAKE_MRF_PRECACHE_END")) writeLog("precache.json", t);
    if (const char *t = env("FAKE_MRF_CRASH")) writeLog("crash.txt", t);
    if (const char *sig = env("FAKE_MRF_SIGNAL")) {
        std::signal(std::atoi(sig), SIG_DFL);
        std::raise(std::atoi(sig));
    }
    const char *code = env("FAKE_MRF_EXIT");
    return code ? std::atoi(code) : 0;
}
