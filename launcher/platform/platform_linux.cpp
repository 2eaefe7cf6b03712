#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/platform.h"

namespace platform {

void attachConsole() {}

Result<uint64_t> volumeFreeBytes(const std::string &path) {
    struct statvfs st;
    if (::statvfs(path.c_str(), &st) != 0) return failSys("statvfs", path);
    return uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
}

std::string homeDir() {
    if (const char *h = std::getenv("HOME"); h && *h) return h;
    if (struct passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

std::string userConfigDir() {
    if (const char *x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return x;
    std::string home = homeDir();
    return home.empty() ? std::string() : home + "/.config";
}

std::string tempDir() {
    if (const char *t = std::getenv("TMPDIR"); t && *t) return t;
    return "/tmp";
}

Result<std::string> makeTempDir(const std::string &prefix) {
    std::string tmpl = tempDir() + "/" + prefix + "XXXXXX";
    if (!::mkdtemp(tmpl.data())) return failSys("create temporary folder in", tempDir());
    return tmpl;
}

std::string installVolume(const std::string &) {
    std::string home = homeDir();
    return home.empty() ? std::string("/") : home;
}

}  // namespace platform
