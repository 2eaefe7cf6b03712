// The portable part of the tests' helpers (support/testutil.h) for the Windows test program: temporary
// folders inside the system's temporary folder (a Windows path in the Wine prefix) and small files,
// through the platform layer. Starting programs is Linux-only there (the Windows tests start theirs with
// platform::startProcess).
#include <stdexcept>

#include "base/paths.h"
#include "platform/platform.h"
#include "support/testutil.h"

TempDir::TempDir() {
    auto dir = platform::makeTempDir("mrf-test-");
    if (!dir) throw std::runtime_error(dir.error().message);
    path_ = *dir;
}

TempDir::~TempDir() {
    (void)platform::removeAll(path_);
}

std::string TempDir::operator/(const std::string &rel) const {
    return joinPath(path_, rel);
}

void writeText(const std::string &path, const std::string &data) {
    if (auto s = platform::createDirs(parentDir(path)); !s) throw std::runtime_error(s.error().message);
    if (auto s = platform::writeFileAtomic(path, data); !s) throw std::runtime_error(s.error().message);
}

std::string readText(const std::string &path) {
    auto text = platform::readFile(path, 1ull << 30);
    return text ? *text : "<missing>";
}

unsigned modeBits(const std::string &) {
    return 0;  // Windows files carry no rights bits of this form
}
