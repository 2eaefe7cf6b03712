// The console, the user's folders, volumes, program look-up and the folder lock on Windows.
#include <windows.h>  // first: the other system headers need it

#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "base/paths.h"
#include "platform/platform.h"
#include "platform/windows_internal.h"

namespace platform {

// Answers questions about the system through Win32 calls, widening strings on the way in and
// narrowing them on the way out. System failures mostly travel as a Result or Status, while the
// look-ups of folders and programs give an empty string when nothing is found. The look-ups build
// on each other: the temporary folder is the parent for new private folders, and a program search
// splits PATH before trying its folders. The terminate handler is shared state, set by the caller
// and read by the console's control routine. The folder lock lives exactly as long as an open file
// handle, and waiting for it means trying again.
void attachConsole() {
    // From kernel32, which every process has loaded from the system folder; the result does not matter:
    // without a parent console, "CONOUT$" does not open and the streams stay as they were received.
    using AttachFn = BOOL(WINAPI *)(DWORD);
    if (HMODULE k = GetModuleHandleW(L"kernel32.dll")) {
        if (auto attach =
                reinterpret_cast<AttachFn>(reinterpret_cast<void *>(GetProcAddress(k, "AttachConsole"))))
            attach(DWORD(0xFFFFFFFF));  // ATTACH_PARENT_PROCESS
    }
    // Opened by name because the standard handles may be missing or redirected; this name leads to
    // the console itself.
    HANDLE con = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    // Text still buffered belongs to the old destination, so it has to leave before the
    // descriptors are switched.
    std::fflush(stdout);
    std::fflush(stderr);
    if (con != INVALID_HANDLE_VALUE) {
        SetConsoleOutputCP(CP_UTF8);
        // Two layers need the switch: these handles serve direct Win32 writers, the descriptors
        // below serve stdout and stderr of the C runtime.
        SetStdHandle(STD_OUTPUT_HANDLE, con);
        SetStdHandle(STD_ERROR_HANDLE, con);
        // On success the descriptor owns con. Neither is closed here, since con has just been
        // handed out as a standard handle.
        int fd = _open_osfhandle(reinterpret_cast<intptr_t>(con), _O_WRONLY | _O_BINARY);
        if (fd >= 0) {
            _dup2(fd, 1);
            _dup2(fd, 2);
        }
    }
    // The modes write their texts byte for byte: line ends are the ones they print.
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
}

// The free space is what the calling user may use, so a quota can make it smaller than the
// volume's own free space.
Result<uint64_t> volumeFreeBytes(const std::string &path) {
    std::string dir = path;
    DWORD attrs = GetFileAttributesW(widePath(path).c_str());
    // The query wants a folder, so a file is replaced by its parent. A path that does not exist is
    // passed on as it is and ends as the error below.
    if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) dir = parentDir(path);
    std::wstring w = widePath(dir);
    // A network share is accepted only with a trailing backslash, and a bare "D:" would mean that
    // drive's current folder.
    if (!w.empty() && w.back() != L'\\') w += L'\\';
    ULARGE_INTEGER freeToCaller;
    if (!GetDiskFreeSpaceExW(w.c_str(), &freeToCaller, nullptr, nullptr)) return failSys("statvfs", path);
    return uint64_t(freeToCaller.QuadPart);
}

namespace {

uint64_t random64() {
    uint64_t v = 0;
    BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&v), sizeof v, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    return v;
}

// Gives an empty string when the shell does not know the folder; callers take that as "not there".
std::string knownFolder(REFKNOWNFOLDERID id) {
    PWSTR p = nullptr;
    std::string out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &p)) && p) out = narrow(p);
    // The shell's buffer must be freed by the caller even after a failed call, and null is
    // accepted. The text was already copied into out.
    CoTaskMemFree(p);
    return out;
}

// An unset variable and an empty one look the same to callers: both give an empty string.
std::string envVar(const wchar_t *name) {
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    // The first call counts the closing null, the second does not. For "C:\X" n is 5 and then 4,
    // so the resize below cuts the null off.
    std::wstring buf(n, L'\0');
    n = GetEnvironmentVariableW(name, buf.data(), n);
    buf.resize(n);
    return narrow(buf);
}

// Creates a new folder called prefix and random digits inside parent, with the security descriptor sddl
// (none: inherited from parent).
Result<std::string> makeUniqueDir(const std::string &parent, const std::string &prefix, const wchar_t *sddl,
                                  std::string_view what) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    // A failure here returns before anything was allocated, so there is no descriptor to free.
    if (sddl && !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr))
        return failSys(what, parent);
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    // Stays an error without details if all 100 names turn out to be taken.
    Result<std::string> out = std::unexpected(Error{});
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The mask keeps 48 bits, which is at most 12 hex digits, and the padding makes it exactly
        // 12: 0xabc becomes "000000000abc".
        std::string path = joinPath(parent, fmt::format("{}{:012x}", prefix, random64() & 0xFFFFFFFFFFFFull));
        // Creation fails if the name exists, so success means that this call made the folder and
        // not that it found someone else's. The descriptor applies from the start, with no moment
        // of wider rights.
        if (CreateDirectoryW(widePath(path).c_str(), sd ? &sa : nullptr)) {
            out = path;
            break;
        }
        DWORD err = GetLastError();
        // Only a taken name is worth another try; a missing parent or denied access would fail the
        // same way each time.
        if (err != ERROR_ALREADY_EXISTS) {
            out = failSys(what, parent, err);
            break;
        }
    }
    if (sd) LocalFree(sd);
    return out;
}

}  // namespace

// Tests by really creating a file, because attributes and rights alone do not tell whether a write
// will succeed.
Status probeWritable(const std::string &dir) {
    // A file that goes with its handle.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string probe = joinPath(dir, fmt::format(".mrf-write-probe-{:016x}", random64()));
        // CREATE_NEW never opens an existing file, so delete-on-close cannot remove one that
        // belongs to somebody else.
        HANDLE h = CreateFileW(widePath(probe).c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return ok();
        }
        DWORD err = GetLastError();
        if (err != ERROR_FILE_EXISTS) return failSys("write", dir, err);
    }
    return failSys("write", dir, ERROR_FILE_EXISTS);
}

// The shell's answer comes first; the environment, which a parent process can change, is only the
// fallback.
std::string homeDir() {
    std::string home = knownFolder(FOLDERID_Profile);
    return home.empty() ? envVar(L"USERPROFILE") : home;
}

std::string systemDescription() {
    // The edition and its version as Windows records them ("Windows 10 Pro", "22H2", build "19045").
    auto recorded = [](const wchar_t *name) -> std::string {
        // A value that does not fit makes the query fail, and that part is then left out of the
        // description. RegGetValueW ends the text with a null, which the string_view below relies
        // on.
        wchar_t buf[256];
        DWORD bytes = sizeof buf;
        if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", name,
                         RRF_RT_REG_SZ, nullptr, buf, &bytes) != ERROR_SUCCESS)
            return {};
        return narrow(std::wstring_view(buf));
    };
    // With the values above, the parts join to "Windows 10 Pro 22H2; build 19045; x86_64". Each
    // missing part is dropped together with its separator.
    std::string out = recorded(L"ProductName");
    if (out.empty()) out = "Windows";
    if (std::string v = recorded(L"DisplayVersion"); !v.empty()) out += " " + v;
    if (std::string b = recorded(L"CurrentBuildNumber"); !b.empty()) out += "; build " + b;
    SYSTEM_INFO si{};
    // The native variant reports the real processor to a 32-bit process under WOW64, where
    // GetSystemInfo would describe the emulated one.
    GetNativeSystemInfo(&si);
    switch (si.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_AMD64:
            return out + "; x86_64";
        case PROCESSOR_ARCHITECTURE_ARM64:
            return out + "; arm64";
        case PROCESSOR_ARCHITECTURE_INTEL:
            return out + "; x86";
        default:
            return out;
    }
}

// A relative or unset value is not used, since the result would then depend on the current folder.
std::string userConfigDir() {
    // The roaming application data: %APPDATA% as the environment gives it, else as the shell knows it.
    if (std::string a = envVar(L"APPDATA"); isAbsolutePath(a)) return a;
    return knownFolder(FOLDERID_RoamingAppData);
}

std::string userLocalDataDir() {
    if (std::string a = envVar(L"LOCALAPPDATA"); isAbsolutePath(a)) return a;
    return knownFolder(FOLDERID_LocalAppData);
}

Status randomBytes(std::span<unsigned char> out) {
    NTSTATUS st = BCryptGenRandom(nullptr, out.data(), ULONG(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // An NTSTATUS is signed and errors are negative; success and informational codes are zero or
    // above.
    if (st < 0) return fail("read random bytes: status 0x{:08X}", static_cast<unsigned long>(st));
    return ok();
}

namespace {

// Atomic because Windows runs the control routine on a thread of its own, while onTerminateRequest
// may be changing the value.
std::atomic<TerminateHandler> gTerminateHandler{nullptr};

// TRUE ends the handling of the event here. FALSE passes it to the next routine, and the system's
// default one ends the process. After a close event the process ends even when TRUE is returned,
// so the handler has to finish its work before it returns.
BOOL WINAPI onConsoleControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            // Loaded once into h, so the test and the call see the same pointer even if it is
            // cleared in between.
            if (TerminateHandler h = gTerminateHandler.load()) {
                h();
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

// A null handler undoes the registration.
void onTerminateRequest(TerminateHandler handler) {
    if (handler) {
        // Stored before the routine is registered, and cleared only after it is removed, so a
        // registered routine normally finds a handler to call.
        gTerminateHandler.store(handler);
        SetConsoleCtrlHandler(onConsoleControl, TRUE);
    } else {
        SetConsoleCtrlHandler(onConsoleControl, FALSE);
        gTerminateHandler.store(nullptr);
    }
}

// The list can hold the same folder twice, once from each loop; callers must not count on distinct
// entries.
std::vector<std::string> userFolders() {
    std::string home = homeDir();
    if (home.empty()) return {};
    std::vector<std::string> out;
    for (const char *name : {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Videos"})
        out.push_back(joinPath(home, name));
    // The user can move these folders, for example Documents to D:, so the shell's locations are
    // added to the usual names under the home folder.
    for (REFKNOWNFOLDERID id : {FOLDERID_Desktop, FOLDERID_Documents, FOLDERID_Downloads, FOLDERID_Music,
                                FOLDERID_Pictures, FOLDERID_Videos})
        if (std::string p = knownFolder(id); !p.empty()) out.push_back(cleanPath(p));
    return out;
}

std::string tempDir() {
    wchar_t buf[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 2, buf);
    // Zero is a failure, and a count above MAX_PATH + 1 is the size that would have been needed,
    // with no usable text in buf.
    if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
    return cleanPath(narrow(std::wstring_view(buf, n)));
}

// In the descriptor, P blocks entries inherited from the parent, and OICI passes the two
// full-access entries on to files and folders made inside.
Result<std::string> makeTempDir(const std::string &prefix) {
    return makeUniqueDir(tempDir(), prefix, L"D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)",
                         "create temporary folder in");
}

std::string runtimeDir() {
    return tempDir();
}

Result<std::string> makePrivateDir(const std::string &parent, const std::string &prefix) {
    // Protected from the parent's rights: only the owner (and the system) may enter.
    return makeUniqueDir(parent, prefix, L"D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)", "create private folder in");
}

std::string installVolume(const std::string &reference) {
    // The drive ("D:") or network share ("\\server\share") of the reference, else "C:".
    if (reference.empty() || !isAbsolutePath(reference)) return "C:";
    // Cleaned first so that the prefix test and the two-character cut work on one spelling. A
    // reference such as "D:\images\a.img" gives "D:".
    std::string c = cleanPath(reference);
    if (c.starts_with("\\\\")) {
        auto parts = splitPath(c);
        return parts.size() >= 2 ? "\\\\" + parts[0] + "\\" + parts[1] : std::string("C:");
    }
    return c.substr(0, 2);
}

Result<std::string> currentDir() {
    // Asks for the size including the closing null; the second call returns the length without it.
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring buf(n, L'\0');
    n = GetCurrentDirectoryW(n, buf.data());
    if (n == 0) return failSys("getcwd", "");
    buf.resize(n);
    return cleanPath(narrow(buf));
}

Result<std::string> absolutePath(const std::string &path) {
    if (isAbsolutePath(path)) return cleanPath(path);
    if (path.empty()) return currentDir();
    // "\x" (the current drive's top) and "C:x" (a drive's current folder) need the system's view.
    std::wstring w = widen(path);
    DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return failSys("resolve", path);
    std::wstring buf(n, L'\0');
    n = GetFullPathNameW(w.c_str(), n, buf.data(), nullptr);
    if (n == 0) return failSys("resolve", path);
    buf.resize(n);
    return cleanPath(narrow(buf));
}

// The path comes back without the "\\?\" prefix, so it compares equal to ordinarily written paths.
Result<std::string> selfExePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
        if (n == 0) return failSys("GetModuleFileName", "");
        // A cut-off path fills the buffer and returns its full size, so only a smaller count
        // proves that the whole path arrived.
        if (n < buf.size()) {
            buf.resize(n);
            std::string p = narrow(buf);
            return p.starts_with("\\\\?\\") ? p.substr(4) : p;
        }
        // The size doubles from 260 to 520 and so on up to 33280, the first one past this limit;
        // if that is still too small, the search for a size ends.
        if (buf.size() >= 32768) return failSys("GetModuleFileName", "", ERROR_INSUFFICIENT_BUFFER);
        buf.resize(buf.size() * 2);
    }
}

std::string findInPath(const std::string &name) {
    if (name.empty()) return {};
    // A name with a separator or a drive colon already says where the program is. It is returned
    // unchanged, without a check that it exists.
    if (name.find_first_of("/\\:") != std::string::npos) return name;
    std::string path = envVar(L"PATH");
    return findInFolders(name, splitSearchPath(path), true);
}

// The quotes themselves are dropped: a;"b;c";d gives "a", "b;c" and "d". There is one more entry
// than unquoted semicolons, so an empty text gives one empty entry.
std::vector<std::string> splitSearchPath(std::string_view searchPath) {
    // A folder may be written in double quotes, which keep a ";" inside it.
    std::vector<std::string> out{std::string()};
    bool quoted = false;
    for (char c : searchPath) {
        if (c == '"')
            quoted = !quoted;
        else if (c == ';' && !quoted)
            out.emplace_back();
        else
            out.back().push_back(c);
    }
    return out;
}

bool runsWindowsPrograms() {
    return true;
}

bool hasLaunchSwitches() {
    return false;
}

std::string findInFolders(const std::string &name, const std::vector<std::string> &folders,
                          bool emptyIsCurrent) {
    // A name without an extension is a program with ".exe" too.
    std::vector<std::string> names{name};
    // Only the last part of the name is tested, so a dot in a folder name does not count. "tool"
    // is tried as "tool.exe" first and then as "tool"; "tool.bat" only as it stands.
    if (baseName(name).find('.') == std::string::npos) names.insert(names.begin(), name + ".exe");
    for (const std::string &dir : folders) {
        if (dir.empty() && !emptyIsCurrent) continue;
        // Both spellings are tried in one folder before the next folder, so the order of the
        // folders outweighs the extension.
        for (const std::string &n : names) {
            // The ".\" keeps the result a path, so that it is not looked up by its bare name
            // again.
            std::string candidate = dir.empty() ? ".\\" + n : joinPath(dir, n);
            DWORD attrs = GetFileAttributesW(widePath(candidate).c_str());
            if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
        }
    }
    return {};
}

std::optional<std::string> vcRuntimeSystemDir() {
    wchar_t buf[MAX_PATH + 1];
    UINT n = GetSystemDirectoryW(buf, MAX_PATH + 1);
    // A count above MAX_PATH is a needed size and not a length, so the usual location stands in,
    // as it does on failure.
    if (n == 0 || n > MAX_PATH) return std::string("C:\\Windows\\System32");
    return narrow(std::wstring_view(buf, n));
}

// The comment lands on a single "rem" line, so it must not contain a line break, or the rest would
// run as a command.
StarterScript starterScript(const std::string &stem, const std::string &comment, const std::string &program,
                            const std::string &arg) {
    // Inside double quotes only "%" still means something to the command interpreter: it is doubled.
    auto quoted = [](const std::string &s) {
        // A double quote needs no treatment in a program path because Windows does not allow one
        // in file names. "C:\100%\a.exe" is written as "C:\100%%\a.exe".
        std::string out = "\"";
        for (char c : s)
            out += c == '%' ? std::string("%%") : std::string(1, c);
        return out + "\"";
    };
    bool plainArg =
        arg.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_=") ==
        std::string::npos;
    StarterScript s;
    s.fileName = stem + ".bat";
    // "start" takes its first quoted argument as a window title, so an empty title has to stand
    // before the quoted program. It does not wait for the program, and the script's own window can
    // close.
    s.text = "@echo off\r\nrem " + comment + "\r\nstart \"\" " + quoted(program) + " " +
             (plainArg ? arg : quoted(arg)) + "\r\n";
    return s;
}

std::optional<std::vector<std::string>> steamFolders(const std::string &) {
    // Steam for Windows keeps its data under its own install folder, named in the registry: not looked
    // for yet.
    return std::nullopt;
}

}  // namespace platform

// ---- Folder lock ----

namespace platform {

namespace {

// Bounds the wait for a lock file that is just being deleted: up to 99 pauses before the error is
// reported.
constexpr int kLockRounds = 100;

}  // namespace

void FolderLock::release() {
    // -1 marks a lock that is not held, so releasing twice, or after a move, does nothing.
    if (fd_ == -1) return;
    // The file was opened to be deleted on close: it goes with the last handle, a killed holder's too.
    CloseHandle(asHandle(fd_));
    fd_ = -1;
}

FolderLock::~FolderLock() {
    release();
}

// The source is left at -1; otherwise both destructors would close the same handle.
FolderLock::FolderLock(FolderLock &&other) noexcept
    : fd_(std::exchange(other.fd_, intptr_t(-1))), path_(std::move(other.path_)) {}

FolderLock &FolderLock::operator=(FolderLock &&other) noexcept {
    // Without this test, assigning a lock to itself would release it. Any lock held before is
    // given up first, then the other's is taken over.
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, intptr_t(-1));
        path_ = std::move(other.path_);
    }
    return *this;
}

// Has three outcomes: a held lock, an empty FolderLock when somebody else holds it, and an error
// when the system refuses. Callers must check held() and not just the absence of an error.
Result<FolderLock> lockFolder(const std::string &dir, const std::string &lockName) {
    std::string path = joinPath(dir, lockName);
    for (int round = 0; round < kLockRounds; ++round) {
        // Not through a link planted under the lock file's name.
        HANDLE h = CreateFileW(
            widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
            FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            // Denied access can also be a real lack of rights, which looks the same here; it is
            // reported once the rounds are used up.
            DWORD err = GetLastError();
            // The last holder's file is being deleted: a new one can be made in a moment.
            if (err == ERROR_ACCESS_DENIED && round + 1 < kLockRounds) {
                Sleep(1);
                continue;
            }
            return failSys("open", path, err);
        }
        // The zeroed offset and the length of 1 lock the first byte. The file may stay empty, as a
        // range past its end can be locked.
        OVERLAPPED ov{};
        if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov))
            return FolderLock{fromHandle(h), path};
        // Read before CloseHandle, which may overwrite the last error.
        DWORD err = GetLastError();
        CloseHandle(h);
        if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return FolderLock{};
        return failSys("lock", path, err);
    }
    return FolderLock{};
}

// Tries at least once, even with a wait of zero. When the time runs out the result is an empty
// lock and not an error; a real error returns at once without further tries.
Result<FolderLock> lockFolderWaiting(const std::string &dir, const std::string &lockName,
                                     std::chrono::milliseconds wait) {
    // The steady clock keeps the deadline right when the system time is changed meanwhile.
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        auto lock = lockFolder(dir, lockName);
        if (!lock || lock->held() || std::chrono::steady_clock::now() >= until) return lock;
        Sleep(2);
    }
}

}  // namespace platform
