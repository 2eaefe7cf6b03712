// Files on Windows: wide calls with UTF-8 paths converted at the boundary, every handle shared for reading,
// writing and deleting, replacements through MoveFileExW.
#include <windows.h>  // first: the other system headers need it

#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include <fmt/format.h>

#include "base/paths.h"
#include "platform/platform.h"
#include "platform/windows_internal.h"

namespace platform {

std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring out(size_t(std::max(n, 0)), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view s) {
    if (s.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(std::max(n, 0)), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring widePath(const std::string &path) {
    if (path.starts_with("\\\\?\\")) return widen(path);
    std::string p = path;
    std::replace(p.begin(), p.end(), '/', '\\');
    // Folders meet the limit 12 characters early (room for an 8.3 name inside).
    if (p.size() < 240 || !isAbsolutePath(p, PathStyle::Windows)) return widen(p);
    std::string c = cleanPath(p, PathStyle::Windows);
    if (c.starts_with("\\\\")) return L"\\\\?\\UNC\\" + widen(std::string_view(c).substr(2));
    return L"\\\\?\\" + widen(c);
}

namespace {

// Our own words for codes the launcher meets whose text a system may lack (Wine's message table has none
// of these), worded as Windows words them: a player reads a reason, never "system error 336". MinGW's
// headers lack most of the names.
struct OwnText {
    DWORD code;
    const char *text;
};
constexpr OwnText kOwnTexts[] = {
    {225,
     "Operation did not complete successfully because the file contains a virus or potentially "
     "unwanted software"},  // ERROR_VIRUS_INFECTED
    {226, "This file contains a virus or potentially unwanted software and cannot be opened"},  // ..._DELETED
    {303, "The file cannot be opened because it is in the process of being deleted"},  // ERROR_DELETE_PENDING
    {336, "An operation is not supported on a directory"},  // ERROR_DIRECTORY_NOT_SUPPORTED
    {362, "The cloud file provider is not running"},        // ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING
    {483, "The request failed due to a fatal device hardware error"},  // ERROR_DEVICE_HARDWARE_ERROR
    {740, "The requested operation requires elevation"},               // ERROR_ELEVATION_REQUIRED
    {1272,
     "The shared folder refuses guest access under the system's security policy"},  // ..._GUEST_LOGON_BLOCKED
    {4390, "The file or directory is not a reparse point"},             // ERROR_NOT_A_REPARSE_POINT
    {4392, "The data present in the reparse point buffer is invalid"},  // ERROR_INVALID_REPARSE_DATA
};

std::string ownText(DWORD err) {
    for (const OwnText &t : kOwnTexts)
        if (t.code == err) return t.text;
    return fmt::format("system error {}", err);
}

}  // namespace

std::string systemText(DWORD err) {
    wchar_t *buf = nullptr;
    DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        err, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t *>(&buf), 0, nullptr);
    std::string text = n && buf ? narrow(std::wstring_view(buf, n)) : ownText(err);
    if (buf) LocalFree(buf);
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

namespace {

ErrorKind kindOf(DWORD err) {
    switch (err) {
        case ERROR_SUCCESS:
            return ErrorKind::None;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            return ErrorKind::NotFound;
        case ERROR_DIRECTORY:
            return ErrorKind::NotFolder;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return ErrorKind::Exists;
        default:
            return ErrorKind::OtherSystem;
    }
}

// ERROR_DIRECTORY_NOT_SUPPORTED ("An operation is not supported on a directory"), which MinGW's headers
// lack: a folder where a file is wanted.
constexpr DWORD kIsAFolder = 336;

constexpr int64_t kEpochOffset = 116444736000000000LL;  // 1601-01-01 to 1970-01-01 in 100 ns steps

// Opens an existing path for its details only (a folder too), following links.
HANDLE openForInfo(const std::string &path, bool followLinks = true) {
    return CreateFileW(widePath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                       nullptr);
}

// Random bytes from the system's generator.
uint64_t random64() {
    uint64_t v = 0;
    BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&v), sizeof v, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    return v;
}

// Moves from over to in one step. Where the system refuses because another handle holds `to` open
// (Wine, which ignores delete sharing for a replacing rename), the old file is first renamed aside under
// a unique name, the new one moved in, and the old one deleted (it goes once its last handle closes).
BOOL replaceFile(const std::wstring &from, const std::wstring &to) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return TRUE;
    DWORD err = GetLastError();
    if (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) return FALSE;
    DWORD attrs = GetFileAttributesW(to.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        SetLastError(err);
        return FALSE;
    }
    std::wstring aside = to + widen(fmt::format(".old-{:016x}", random64()));
    if (!MoveFileExW(to.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
        SetLastError(err);
        return FALSE;
    }
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
        DWORD again = GetLastError();
        MoveFileExW(aside.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);  // put the old one back
        SetLastError(again);
        return FALSE;
    }
    DeleteFileW(aside.c_str());
    return TRUE;
}

Status renameError(const std::string &from, const std::string &to, DWORD err) {
    Error e = sysError("rename", from, err);
    e.message = fmt::format("rename {} {}: {}", from, to, systemText(err));
    return std::unexpected(e);
}

Result<File> openFileAt(const std::string &path, OpenMode mode) {
    DWORD access = mode == OpenMode::Read ? GENERIC_READ : GENERIC_WRITE;
    DWORD disposition = mode == OpenMode::Read    ? OPEN_EXISTING
                        : mode == OpenMode::Write ? CREATE_ALWAYS
                                                  : CREATE_NEW;
    HANDLE h = CreateFileW(widePath(path).c_str(), access, kShareAll, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        // A folder opens only for its details: told as a folder where a file is wanted, not as a refusal.
        if (err == ERROR_ACCESS_DENIED) {
            DWORD attrs = GetFileAttributesW(widePath(path).c_str());
            if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) err = kIsAFolder;
        }
        return failSys(mode == OpenMode::CreateNew ? "create" : "open", path, err);
    }
    return Result<File>(std::in_place, File::fromSystem(fromHandle(h), path));
}

// One name inside a folder: never a path of its own (a separator, a drive or a stream, "." or "..").
bool singleName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("\\/:") == std::string_view::npos;
}

}  // namespace

Error sysError(std::string_view op, std::string_view path, DWORD err) {
    Error e;
    e.message = path.empty() ? fmt::format("{}: {}", op, systemText(err))
                             : fmt::format("{} {}: {}", op, path, systemText(err));
    e.kind = kindOf(err);
    return e;
}

FileInfo infoOf(DWORD attributes, uint64_t size) {
    FileInfo i;
    i.isSymlink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    i.isDir = !i.isSymlink && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    i.isRegular = !i.isSymlink && !i.isDir;
    i.executable = i.isRegular;
    i.size = i.isRegular ? size : 0;
    return i;
}

File File::fromSystem(intptr_t handle, std::string path) {
    return File(handle, std::move(path));
}

File &File::operator=(File &&o) noexcept {
    if (this != &o) {
        if (handle_ != -1) CloseHandle(asHandle(handle_));
        handle_ = std::exchange(o.handle_, intptr_t(-1));
        path_ = std::move(o.path_);
    }
    return *this;
}

File::~File() {
    if (handle_ != -1) CloseHandle(asHandle(handle_));
}

Result<File> File::open(const std::string &path, OpenMode mode, bool) {
    return openFileAt(path, mode);
}

Result<File> File::createReport(const std::string &path) {
    return openFileAt(path, OpenMode::Write);
}

Result<int64_t> File::size() const {
    LARGE_INTEGER n;
    if (!GetFileSizeEx(asHandle(handle_), &n)) return failSys("stat", path_);
    return int64_t(n.QuadPart);
}

Result<size_t> File::readAt(std::span<char> buf, int64_t offset) const {
    size_t got = 0;
    while (got < buf.size()) {
        OVERLAPPED ov{};
        uint64_t at = uint64_t(offset) + got;
        ov.Offset = DWORD(at);
        ov.OffsetHigh = DWORD(at >> 32);
        DWORD want = DWORD(std::min<size_t>(buf.size() - got, 1u << 30)), n = 0;
        if (!ReadFile(asHandle(handle_), buf.data() + got, want, &n, &ov)) {
            DWORD err = GetLastError();
            if (err == ERROR_HANDLE_EOF) break;
            return failSys("read", path_, err);
        }
        if (n == 0) break;
        got += n;
    }
    return got;
}

Result<size_t> File::read(std::span<char> buf) {
    size_t got = 0;
    while (got < buf.size()) {
        DWORD want = DWORD(std::min<size_t>(buf.size() - got, 1u << 30)), n = 0;
        if (!ReadFile(asHandle(handle_), buf.data() + got, want, &n, nullptr)) {
            DWORD err = GetLastError();
            if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) break;
            return failSys("read", path_, err);
        }
        if (n == 0) break;
        got += n;
    }
    return got;
}

Status File::writeAll(std::string_view data) {
    while (!data.empty()) {
        DWORD want = DWORD(std::min<size_t>(data.size(), 1u << 30)), n = 0;
        if (!WriteFile(asHandle(handle_), data.data(), want, &n, nullptr)) return failSys("write", path_);
        data.remove_prefix(n);
    }
    return ok();
}

Status File::sync() {
    if (!FlushFileBuffers(asHandle(handle_))) return failSys("sync", path_);
    return ok();
}

Status File::close() {
    if (handle_ == -1) return ok();
    HANDLE h = asHandle(std::exchange(handle_, intptr_t(-1)));
    if (!CloseHandle(h)) return failSys("close", path_);
    return ok();
}

void File::adviseSequential() const {}

Result<FileInfo> statPath(const std::string &path) {
    HANDLE h = openForInfo(path);
    if (h == INVALID_HANDLE_VALUE) return failSys("stat", path);
    BY_HANDLE_FILE_INFORMATION bi;
    BOOL got = GetFileInformationByHandle(h, &bi);
    DWORD err = GetLastError();
    CloseHandle(h);
    if (!got) return failSys("stat", path, err);
    // The target's details: a link followed is no longer a link.
    return infoOf(bi.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_REPARSE_POINT),
                  (uint64_t(bi.nFileSizeHigh) << 32) | bi.nFileSizeLow);
}

Result<FileInfo> lstatPath(const std::string &path) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(widePath(path).c_str(), GetFileExInfoStandard, &d))
        return failSys("lstat", path);
    return infoOf(d.dwFileAttributes, (uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
}

bool pathExists(const std::string &path) {
    return bool(statPath(path));
}

bool sameFile(const std::string &a, const std::string &b) {
    auto id = [](const std::string &p, BY_HANDLE_FILE_INFORMATION &bi) {
        HANDLE h = openForInfo(p);
        if (h == INVALID_HANDLE_VALUE) return false;
        BOOL got = GetFileInformationByHandle(h, &bi);
        CloseHandle(h);
        return got != FALSE;
    };
    BY_HANDLE_FILE_INFORMATION x, y;
    return id(a, x) && id(b, y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

Result<std::string> realPath(const std::string &path) {
    auto abs = absolutePath(path);
    if (!abs) return abs;
    // The longest existing part resolved by the system, the rest appended as spelled.
    std::string existing = *abs, rest;
    for (;;) {
        HANDLE h = openForInfo(existing);
        if (h != INVALID_HANDLE_VALUE) {
            std::wstring buf(32768, L'\0');
            DWORD n = GetFinalPathNameByHandleW(h, buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED);
            DWORD err = GetLastError();
            CloseHandle(h);
            if (n == 0 || n >= buf.size()) return failSys("resolve", path, err);
            std::string resolved = narrow(std::wstring_view(buf.data(), n));
            if (resolved.starts_with("\\\\?\\UNC\\"))
                resolved = "\\\\" + resolved.substr(8);
            else if (resolved.starts_with("\\\\?\\"))
                resolved = resolved.substr(4);
            return rest.empty() ? cleanPath(resolved) : joinPath(resolved, rest);
        }
        std::string up = parentDir(existing);
        if (up == existing) return cleanPath(*abs);  // nothing of it exists
        std::string name = baseName(existing);
        rest = rest.empty() ? name : name + "\\" + rest;
        existing = up;
    }
}

bool folderHolds(const std::string &dir, const std::string &path) {
    auto d = realPath(dir), p = realPath(path);
    return d && p && isWithin(*d, *p);
}

std::optional<std::chrono::system_clock::time_point> modifiedTime(const std::string &path) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(widePath(path).c_str(), GetFileExInfoStandard, &d)) return std::nullopt;
    int64_t t = (int64_t(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime;
    auto since = std::chrono::nanoseconds((t - kEpochOffset) * 100);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

Result<std::string> readFile(const std::string &path, uint64_t maxBytes) {
    auto f = File::openRead(path);
    if (!f) return std::unexpected(f.error());
    auto sz = f->size();
    if (!sz) return std::unexpected(sz.error());
    if (uint64_t(*sz) > maxBytes) return fail("read {}: file too large ({} bytes)", path, *sz);
    std::string data(size_t(*sz), '\0');
    auto n = f->read(data);
    if (!n) return std::unexpected(n.error());
    data.resize(*n);
    return data;
}

Status writeFileAtomic(const std::string &path, std::string_view data, bool) {
    // A temporary sibling, created exclusively under a random name, flushed and moved over the old file.
    const std::string prefix = joinPath(parentDir(path), "." + baseName(path) + ".tmp-");
    std::string tmpl;
    Result<File> tmp = std::unexpected(Error{});
    for (int attempt = 1;; ++attempt) {
        tmpl = fmt::format("{}{:016x}", prefix, random64());
        tmp = openFileAt(tmpl, OpenMode::CreateNew);
        if (tmp || tmp.error().kind != ErrorKind::Exists || attempt == 100) break;
    }
    if (!tmp) return std::unexpected(tmp.error());
    auto cleanup = [&](Error e) -> Status {
        (void)tmp->close();
        DeleteFileW(widePath(tmpl).c_str());
        return std::unexpected(std::move(e));
    };
    if (auto s = tmp->writeAll(data); !s) return cleanup(s.error());
    if (auto s = tmp->sync(); !s) return cleanup(s.error());
    if (auto s = tmp->close(); !s) return cleanup(s.error());
    if (!replaceFile(widePath(tmpl), widePath(path))) {
        Error e = sysError("rename", path);
        DeleteFileW(widePath(tmpl).c_str());
        return std::unexpected(e);
    }
    return ok();
}

Status writePrivateFile(const std::string &path, std::string_view data) {
    // Protected: only the owner (and the system) may open it, whatever the folder grants.
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)(A;;FA;;;SY)", SDDL_REVISION_1,
                                                              &sd, nullptr))
        return failSys("create", path);
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    // CREATE_NEW never opens an existing name, a link included.
    HANDLE h = CreateFileW(widePath(path).c_str(), GENERIC_WRITE, kShareAll, &sa, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD err = GetLastError();
    LocalFree(sd);
    if (h == INVALID_HANDLE_VALUE) return failSys("create", path, err);
    File f = File::fromSystem(fromHandle(h), path);
    auto s = f.writeAll(data);
    if (s) s = f.close();
    if (!s) DeleteFileW(widePath(path).c_str());
    return s;
}

Status createDirs(const std::string &path, std::vector<std::string> *made) {
    if (path.empty()) return ok();
    DWORD attrs = GetFileAttributesW(widePath(path).c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) {
        if (attrs & FILE_ATTRIBUTE_DIRECTORY) return ok();
        return failSys("mkdir", path, ERROR_DIRECTORY);
    }
    std::string parent = parentDir(path);
    if (parent != path && parent != ".") {
        if (auto s = createDirs(parent, made); !s) return s;
    }
    if (CreateDirectoryW(widePath(path).c_str(), nullptr)) {
        if (made) made->push_back(path);
        return ok();
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return failSys("mkdir", path);
    return ok();
}

Status makeDir(const std::string &path) {
    if (!CreateDirectoryW(widePath(path).c_str(), nullptr)) return failSys("mkdir", path);
    return ok();
}

namespace {

// Removes one entry that is not a folder to enter: a file, or a link (to a folder or a file) as itself.
BOOL removeEntry(const std::wstring &w, DWORD attrs) {
    if (attrs & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(w.c_str(), attrs & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return RemoveDirectoryW(w.c_str());
    return DeleteFileW(w.c_str());
}

}  // namespace

Status removeAll(const std::string &path) {
    DWORD attrs = GetFileAttributesW(widePath(path).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        DWORD err = GetLastError();
        if (kindOf(err) == ErrorKind::NotFound) return ok();
        return failSys("remove", path, err);
    }
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (auto s = emptyFolder(path); !s) return s;
    }
    if (!removeEntry(widePath(path), attrs)) {
        DWORD err = GetLastError();
        if (kindOf(err) != ErrorKind::NotFound) return failSys("remove", path, err);
    }
    return ok();
}

Status removeFile(const std::string &path) {
    DWORD attrs = GetFileAttributesW(widePath(path).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return ok();
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        return failSys("remove", path, kIsAFolder);
    if (!removeEntry(widePath(path), attrs)) {
        DWORD err = GetLastError();
        if (kindOf(err) != ErrorKind::NotFound) return failSys("remove", path, err);
    }
    return ok();
}

Status renamePath(const std::string &from, const std::string &to) {
    if (!replaceFile(widePath(from), widePath(to))) return renameError(from, to, GetLastError());
    return ok();
}

// ---- Folder ----
// A Folder holds its folder open (so it cannot be removed meanwhile) and reaches what lies below it by
// full paths, which the "\\?\" form lets grow to the system's 32,767 characters.

Folder &Folder::operator=(Folder &&o) noexcept {
    if (this != &o) {
        if (handle_ != -1) CloseHandle(asHandle(handle_));
        handle_ = std::exchange(o.handle_, intptr_t(-1));
        path_ = std::move(o.path_);
    }
    return *this;
}

Folder::~Folder() {
    if (handle_ != -1) CloseHandle(asHandle(handle_));
}

Result<Folder> Folder::open(const std::string &path) {
    HANDLE h = CreateFileW(widePath(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kShareAll,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failSys("open", path);
    BY_HANDLE_FILE_INFORMATION bi;
    if (!GetFileInformationByHandle(h, &bi) || !(bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        return failSys("open", path, ERROR_DIRECTORY);
    }
    return Folder(fromHandle(h), path);
}

Result<Folder> Folder::openBelow(std::string_view rel, bool create, std::vector<std::string> *made) const {
    std::string at = path_;
    while (!rel.empty()) {
        size_t slash = rel.find('/');
        const std::string name(rel.substr(0, slash));
        rel = slash == std::string_view::npos ? std::string_view() : rel.substr(slash + 1);
        if (name.empty()) continue;
        std::string path = joinPath(at, name);
        if (!singleName(name)) return failSys("open", path, ERROR_INVALID_NAME);
        DWORD attrs = GetFileAttributesW(widePath(path).c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES && create && kindOf(GetLastError()) == ErrorKind::NotFound) {
            if (CreateDirectoryW(widePath(path).c_str(), nullptr)) {
                if (made) made->push_back(path);
            } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
                return failSys("mkdir", path);
            }
            attrs = GetFileAttributesW(widePath(path).c_str());
        }
        if (attrs == INVALID_FILE_ATTRIBUTES) return failSys(create ? "mkdir" : "open", path);
        // A file (or a link) where a folder belongs: links are never followed.
        if (!(attrs & FILE_ATTRIBUTE_DIRECTORY) || (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
            return failSys(create ? "mkdir" : "open", path, ERROR_DIRECTORY);
        at = std::move(path);
    }
    return Folder::open(at);
}

Result<FileInfo> Folder::stat(std::string_view name) const {
    if (!singleName(name)) return failSys("stat", joinPath(path_, name), ERROR_INVALID_NAME);
    return statPath(joinPath(path_, name));
}

Result<File> Folder::openFile(std::string_view name, OpenMode mode, bool) const {
    if (!singleName(name)) return failSys("open", joinPath(path_, name), ERROR_INVALID_NAME);
    return openFileAt(joinPath(path_, name), mode);
}

// ---- PartFile ----

Result<PartFile> PartFile::create(const std::string &dest, bool executable) {
    const std::string parent = parentDir(dest), name = baseName(dest);
    auto dir = Folder::open(parent);
    // A folder that cannot be opened is told as the temporary file that could not be made there.
    if (!dir) {
        Error e = dir.error();
        auto colon = e.message.rfind(": ");
        e.message = fmt::format("open {}{}", joinPath(parent, partName(name)),
                                colon == std::string::npos ? std::string() : e.message.substr(colon));
        return std::unexpected(e);
    }
    auto part = createIn(*dir, name, executable);
    if (part) part->dest_ = dest;
    return part;
}

Result<PartFile> PartFile::createIn(const Folder &dir, std::string_view name, bool executable) {
    auto held = dir.openBelow("");
    if (!held) return std::unexpected(held.error());
    std::string n(name);
    std::string dest = joinPath(dir.path(), n);
    if (!singleName(n)) return failSys("open", dest, ERROR_INVALID_NAME);
    // A folder under the final name would only be met by the rename, after every byte was written.
    DWORD attrs = GetFileAttributesW(widePath(dest).c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        return failSys("open", dest, kIsAFolder);
    std::string part = partName(n, 255);
    auto f = held->openFile(part, OpenMode::Write, executable);
    if (!f) return std::unexpected(f.error());
    return PartFile(std::move(*f), std::move(dest), std::move(*held), std::move(n), std::move(part));
}

PartFile &PartFile::operator=(PartFile &&o) noexcept {
    if (this != &o) {
        discard();
        file_ = std::move(o.file_);
        dest_ = std::move(o.dest_);
        dir_ = std::move(o.dir_);
        name_ = std::move(o.name_);
        part_ = std::move(o.part_);
        done_ = std::exchange(o.done_, true);
    }
    return *this;
}

PartFile::~PartFile() {
    discard();
}

void PartFile::discard() {
    if (done_) return;
    done_ = true;
    (void)file_.close();
    DeleteFileW(widePath(joinPath(dir_.path(), part_)).c_str());
}

Status PartFile::commit() {
    if (done_) return fail("write {}: already finished", dest_);
    Status s = file_.close();
    if (s && !replaceFile(widePath(joinPath(dir_.path(), part_)), widePath(joinPath(dir_.path(), name_))))
        s = renameError(file_.path(), dest_, GetLastError());
    if (!s) {
        discard();
        return s;
    }
    done_ = true;
    return ok();
}

// ---- Copying file data ----
// Windows has no kernel copy between two open files: the data always moves through the buffer. Measured
// under Wine (a 1.3 GB image of 20 large and 2,000 small files): buffers of 256 KiB to 8 MiB all reach the
// same time once four files are copied at once, so the 4 MiB buffer stays; one or two files at once are
// slower (each new file waits on the system, not on a processor), eight no faster than four.

namespace {
std::atomic<CopyMethod> gMethod{CopyMethod::Auto};
}

void setCopyMethod(CopyMethod m) {
    gMethod.store(m);
}

unsigned copyWorkers() {
    return 4;
}

DataMover::DataMover() = default;
DataMover::~DataMover() = default;

std::expected<size_t, MoveFault> DataMover::move(const File &in, int64_t inOff, File &out, size_t n) {
    return buffered(in, inOff, out, n);
}

std::expected<size_t, MoveFault> DataMover::buffered(const File &in, int64_t inOff, File &out, size_t n) {
    if (!buf_) buf_ = std::make_unique_for_overwrite<char[]>(kChunk);
    n = std::min(n, kChunk);
    auto r = in.readAt(std::span<char>(buf_.get(), n), inOff);
    if (!r) return std::unexpected(MoveFault{false, r.error()});
    if (auto w = out.writeAll(std::string_view(buf_.get(), *r)); !w)
        return std::unexpected(MoveFault{true, w.error()});
    return *r;
}

}  // namespace platform
