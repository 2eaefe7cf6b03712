// The portable part of the tests' helpers (support/testutil.h) for the Windows test program: temporary
// folders inside the system's temporary folder (a Windows path in the Wine prefix) and small files,
// through the platform layer. Starting programs is Linux-only there (the Windows tests start theirs with
// platform::startProcess).
#include <windows.h>

#include <stdexcept>
#include <string>

#include "base/paths.h"
#include "platform/platform.h"
#include "support/limits.h"
#include "support/testutil.h"

namespace {

std::wstring wide(const std::string &s) {
    std::wstring w(s.size(), L'\0');
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), int(w.size()));
    w.resize(size_t(n > 0 ? n : 0));
    for (wchar_t &c : w)
        if (c == L'/') c = L'\\';
    return w;
}

}  // namespace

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

void resizeFile(const std::string &path, uint64_t size) {
    // Shared as the launcher shares its files, so an image it holds open can be cut.
    HANDLE h =
        CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::runtime_error("open " + path + ": error " + std::to_string(GetLastError()));
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = LONGLONG(size);
    BOOL done = SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end);
    DWORD err = GetLastError();
    CloseHandle(h);
    if (!done) throw std::runtime_error("resize " + path + ": error " + std::to_string(err));
}

bool makeSymlink(const std::string &target, const std::string &link) {
    auto st = platform::statPath(target);
    DWORD flags =
        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (st && st->isDir ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(), flags);
    auto made = platform::lstatPath(link);
    return made && made->isSymlink;
}

bool makeFifo(const std::string &) {
    return false;  // Windows' named pipes live outside the file systems
}

bool underWine() {
    // Wine's own export of its version, which Windows' ntdll does not have.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string systemFaultText(SystemFault) {
    return {};  // the message table's, in the user's language: only the message's shape is checked
}

// Windows has no limit on the size of a process's files.
bool FileSizeLimit::supported() {
    return false;
}
FileSizeLimit::FileSizeLimit(uint64_t) {
    throw std::logic_error("no file size limit on this system: check FileSizeLimit::supported() first");
}
FileSizeLimit::~FileSizeLimit() = default;
