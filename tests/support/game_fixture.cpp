#include "support/game_fixture.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/testutil.h"
#include "support/xiso_builder.h"

void installFakeGame(const std::string &installDir) {
    namespace fs = std::filesystem;
    fs::create_directories(installDir);
    fs::copy_file(testProgram("fake_mrf"), installDir + "/mrf.exe", fs::copy_options::overwrite_existing);
    fs::permissions(installDir + "/mrf.exe", fs::perms::owner_all, fs::perm_options::add);
}

void writeGameInfo(const std::string &installDir, const std::string &rel) {
    writeText(installDir + "/" + rel, gameInfoText());
}

std::string waitForLines(const std::string &path, std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::string s = readText(path);
        // The closing line break marks a finished line: a half-written "pid=12" is not returned,
        // since more digits could follow.
        if (s != "<missing>" && !s.empty() && s.back() == '\n') return s;
        if (std::chrono::steady_clock::now() > until) return "<missing>";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int recordedPid(const std::string &record) {
    std::string r = waitForLines(record);
    return r.starts_with("pid=") ? std::atoi(r.c_str() + 4) : -1;
}

bool processExists(int pid) {
    // Signal 0 delivers nothing and only checks the id; EPERM still means that a process is there.
    // Ids below 1 are refused first because kill takes them as process groups, so recordedPid's -1
    // gives false.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}
