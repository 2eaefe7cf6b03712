// Folder listings and the tree walk on Windows: FindFirstFileExW, names converted from UTF-16 and sorted
// by their UTF-8 bytes as on Linux; reparse points (links, junctions) are reported, never entered.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "base/paths.h"
#include "platform/platform.h"
#include "platform/windows_internal.h"

namespace platform {

namespace {

// Each level is one more recursive call, so the limit also bounds the stack the walk and the
// removal use.
constexpr int kMaxDepth = 256;

struct Entry {
    std::string name;
    FileInfo info;
};

// The entries of dir, sorted by name; errors read "open DIR: text" (NotFound when missing).
Result<std::vector<Entry>> readEntries(const std::string &dir) {
    std::wstring pattern = widePath(dir);
    // "C:\games" becomes "C:\games\*", and a path that already ends in a backslash, such as "C:\",
    // gets no second one.
    if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW fd;
    // FindExInfoBasic leaves out the short 8.3 names, which nothing here uses.
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
        // Taken first, because GetFileAttributesW below may replace the last error.
        DWORD err = GetLastError();
        // A path that names a file: as Linux's "Not a directory".
        DWORD attrs = GetFileAttributesW(widePath(dir).c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) err = ERROR_DIRECTORY;
        return failSys("open", dir, err);
    }
    std::vector<Entry> out;
    do {
        std::wstring_view n = fd.cFileName;
        // In a do-while loop, continue still evaluates the condition, so FindNextFileW moves on to
        // the next entry.
        if (n == L"." || n == L"..") continue;
        // A reparse point that is not a link (a deduplicated or cloud file) is a plain file or folder.
        DWORD attrs = fd.dwFileAttributes;
        // For a reparse point dwReserved0 holds the tag that tells its sort. With the flag
        // cleared, infoOf does not see a link and the walk can enter such a folder.
        if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) && fd.dwReserved0 != IO_REPARSE_TAG_SYMLINK &&
            fd.dwReserved0 != IO_REPARSE_TAG_MOUNT_POINT)
            attrs &= ~DWORD(FILE_ATTRIBUTE_REPARSE_POINT);
        // The size comes in two 32-bit halves: a high part of 1 and a low part of 0 make
        // 4294967296 bytes.
        out.push_back({narrow(n), infoOf(attrs, (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow)});
    } while (FindNextFileW(h, &fd));
    // Saved before FindClose, which could change it. FindNextFileW returns false both at the end
    // and on failure; any code but ERROR_NO_MORE_FILES means the listing is incomplete, and it is
    // dropped.
    DWORD err = GetLastError();
    FindClose(h);
    if (err != ERROR_NO_MORE_FILES) return failSys("read", dir, err);
    std::sort(out.begin(), out.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
    return out;
}

// Removes what the folder holds, but not the folder itself. The listing is complete and its handle
// closed before the first removal. A failure ends the work at once, leaving earlier removals done.
Status emptyAt(const std::string &path, int depth) {
    auto entries = readEntries(path);
    if (!entries) return std::unexpected(entries.error());
    for (const Entry &e : *entries) {
        std::string child = joinPath(path, e.name);
        std::wstring w = widePath(child);
        // Asked again just before removal: the raw bits are needed for the read-only flag and to
        // tell a link to a folder from a link to a file, which take different calls.
        DWORD attrs = GetFileAttributesW(w.c_str());
        if (attrs == INVALID_FILE_ATTRIBUTES) continue;  // gone meanwhile
        // Windows refuses to delete a read-only file, so the flag is cleared first. If that does
        // not succeed, the removal below reports the failure.
        if (attrs & FILE_ATTRIBUTE_READONLY)
            SetFileAttributesW(w.c_str(), attrs & ~DWORD(FILE_ATTRIBUTE_READONLY));
        if (e.info.isDir) {
            // The starting folder has depth 0, so a folder found inside one of depth 256 is
            // refused, even if it is empty.
            if (depth >= kMaxDepth) return fail("remove {}: folders nested too deeply", child);
            if (auto s = emptyAt(child, depth + 1); !s) return s;
            // RemoveDirectoryW takes only an empty folder, so the recursion must have finished.
            if (!RemoveDirectoryW(w.c_str())) return failSys("remove", child);
        } else if (attrs & FILE_ATTRIBUTE_DIRECTORY) {  // a link to a folder: removed as itself
            if (!RemoveDirectoryW(w.c_str())) return failSys("remove", child);
        } else if (!DeleteFileW(w.c_str())) {
            return failSys("remove", child);
        }
    }
    return ok();
}

// Visits each entry before the contents of its folder. The details come from the listing itself,
// so an entry deleted since then is still visited, with the details it had.
Status walkAt(const std::string &path, const std::string &rel, int depth, const TreeVisitor &visit,
              const WalkOptions &options) {
    auto entries = readEntries(path);
    // With skipUnreadable a folder that cannot be listed, or has vanished since its parent was
    // listed, counts as empty.
    if (!entries) return options.skipUnreadable ? ok() : Status(std::unexpected(entries.error()));
    for (const Entry &en : *entries) {
        TreeEntry e{joinPath(path, en.name), rel.empty() ? en.name : rel + "/" + en.name, en.name, en.info};
        auto enter = visit(e);
        if (!enter) return std::unexpected(enter.error());
        // False from the visitor keeps the walk out of this folder only; an error from it ends the
        // whole walk, whatever the options.
        if (!e.info.isDir || !*enter) continue;
        // The folder has already been visited at this point; only its contents are refused or
        // passed over.
        if (depth >= kMaxDepth) {
            if (options.skipUnreadable) continue;
            return fail("read {}: folders nested too deeply", e.path);
        }
        if (Status s = walkAt(e.path, e.rel, depth + 1, visit, options); !s) return s;
    }
    return ok();
}

}  // namespace

Result<std::vector<std::string>> listFolder(const std::string &dir) {
    auto entries = readEntries(dir);
    if (!entries) return std::unexpected(entries.error());
    std::vector<std::string> names;
    names.reserve(entries->size());
    // The order is that of readEntries. The names can be moved out because the entries are
    // discarded on return.
    for (Entry &e : *entries)
        names.push_back(std::move(e.name));
    return names;
}

Status emptyFolder(const std::string &dir) {
    DWORD attrs = GetFileAttributesW(widePath(dir).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return failSys("open", dir);
    // The code is given explicitly: the attribute call succeeded, so the last error says nothing
    // about this case.
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return failSys("open", dir, ERROR_DIRECTORY);
    return emptyAt(dir, 0);
}

Status walkTree(const std::string &root, const TreeVisitor &visit, const WalkOptions &options) {
    DWORD attrs = GetFileAttributesW(widePath(root).c_str());
    // A missing root or one that names a file is either an error or, with skipUnreadable, a walk
    // without a single visit.
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        if (options.skipUnreadable) return ok();
        return failSys("open", root,
                       attrs == INVALID_FILE_ATTRIBUTES ? GetLastError() : DWORD(ERROR_DIRECTORY));
    }
    return walkAt(root, "", 0, visit, options);
}

// Adds up the listed sizes of all visited entries that are not folders; a missing folder gives 0.
uint64_t treeBytes(const std::string &dir) {
    uint64_t total = 0;
    (void)walkTree(dir,
                   [&](const TreeEntry &e) -> Result<bool> {
                       if (!e.info.isDir) total += e.info.size;
                       return true;
                   },
                   {.skipUnreadable = true});
    return total;
}

}  // namespace platform
