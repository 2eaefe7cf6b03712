/*
 * Turns a folder, a .vpk, a .zip or any other single file into a new folder among the install's
 * mods and enables it as the first in the mod order. AddMod picks a free name and creates the
 * folder, fillModFolder copies or unpacks the source into it, and the assets are then converted in
 * place. The configuration is changed only after all of that has succeeded; a failure while
 * filling or converting removes the new folder. The cancel flag is optional, and any value but 0
 * means stop.
 */
#include "mods/add.h"

#include "base/archive_path.h"
#include "base/format.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "disc/copy_engine.h"
#include "mods/library.h"
#include "mods/vpk.h"
#include "mods/vtf360.h"
#include "patch/zip.h"
#include "platform/platform.h"

namespace {

constexpr size_t kMaxModNameLength = 60;
constexpr size_t kCopyChunk = 1 << 20;
constexpr int kMaxNameCandidates = 10000;

// Streams one entry into out through out.part; the final name appears only after the last read passed.
Status extractEntry(const ZipReader &zip, uint64_t index, const std::string &out) {
    auto entry = zip.openEntry(index);
    if (!entry) return std::unexpected(entry.error());
    auto f = platform::PartFile::create(out);
    if (!f) return std::unexpected(f.error());
    std::string buf(kCopyChunk, '\0');
    for (;;) {
        auto n = entry->read(buf);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        if (auto s = f->writeAll(std::string_view(buf).substr(0, *n)); !s) return s;
    }
    // Closing can still report an error, so it comes before the commit; otherwise a bad entry
    // would already stand under its final name.
    if (auto s = entry->close(); !s) return s;
    return f->commit();
}

}  // namespace

// Only ASCII passes, and no slash or backslash, so a sanitized name cannot reach into a subfolder.
bool isModNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '_' || c == '.' || c == '-' || c == '(' || c == ')';
}

// Replaces whole characters, not bytes: "Müll+1" becomes "M_ll_1", with a single underscore for
// the two-byte letter. The result is pure ASCII, so cutting it at 60 bytes cannot split a
// character.
std::string sanitizeModName(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t n = decodeUtf8(text.substr(i)).second;
        if (n == 1 && isModNameChar(text[i]))
            out.push_back(text[i]);
        else
            out.push_back('_');
        // Advances by at least one byte, so the loop ends even when decoding consumes nothing.
        i += n == 0 ? 1 : n;
    }
    std::string trimmed = trimSpace(out);
    if (trimmed.empty()) return "mod";
    if (trimmed.size() > kMaxModNameLength) trimmed.resize(kMaxModNameLength);
    return trimmed;
}

// Unpacks the entries in archive order and stops at the first error, leaving what was already
// written; AddMod clears that away with the folder. Cancelling is looked at between entries, so
// one that has begun is finished first.
Status unzipTo(const std::string &zipPath, const std::string &destDir, const CancelFlag *cancel) {
    auto zip = ZipReader::open(zipPath);
    if (!zip) return wrap(zip.error(), "cannot open zip: {}", zip.error().message);
    for (uint64_t i = 0, count = zip->count(); i < count; ++i) {
        if (cancel && cancel->load() != 0) return fail("cancelled");
        auto info = zip->entry(i);
        if (!info) return std::unexpected(info.error());
        // Archives made on Windows may end folder names with a backslash.
        bool isDir = info->isDir || info->name.ends_with('\\');
        // A name without a usable relative path fails the whole archive, not just its entry. A
        // folder entry that comes out as "." is accepted and only makes sure destDir exists.
        auto rel = archiveRelativePath(info->name);
        // A file entry naming the folder itself has no place inside it either.
        if (!rel || (!isDir && *rel == ".")) return fail("zip entry escapes the folder: {}", info->name);
        std::string out = joinPath(destDir, *rel);
        if (isDir) {
            if (auto s = platform::createDirs(out); !s) return s;
            continue;
        }
        // An archive may list a file without an entry for its folder, so the parent is created for
        // each file.
        if (auto s = platform::createDirs(parentDir(out)); !s) return s;
        if (auto s = extractEntry(*zip, i, out); !s) return s;
    }
    return ok();
}

namespace {

// The extension of a file name: from its last dot on ("" without a dot).
std::string_view extensionOf(std::string_view fileName) {
    // "a.tar.gz" gives ".gz", and ".hidden" gives the whole name; for such a file AddMod's stem is
    // empty and the mod is called "mod".
    size_t dot = fileName.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : fileName.substr(dot);
}

// The first of NAME, NAME (2), NAME (3), ... that names nothing in the mods folder. A name that cannot
// be examined counts as taken; when none can be examined, the last error is returned.
Result<std::string> freeModName(const std::string &installDir, const std::string &base) {
    Error last;
    for (int n = 1; n <= kMaxNameCandidates; ++n) {
        std::string name = n == 1 ? base : fmt::format("{} ({})", base, n);
        // Examines the entry itself, not what a link points to, so a link whose target is gone
        // still occupies its name.
        auto st = platform::lstatPath(modFolder(installDir, name));
        if (!st && st.error().kind == ErrorKind::NotFound) return name;
        if (!st) last = st.error();
    }
    if (!last.message.empty()) return std::unexpected(last);
    return fail("no free folder name for the mod {} in {}", quote(base), modsFolder(installDir));
}

// Chooses by kind, folders first, so a folder called "x.zip" is copied as a tree. Extensions are
// compared in lower case.
Status fillModFolder(const std::string &source, bool isDir, const std::string &dest,
                     const CancelFlag *cancel) {
    std::string file = baseName(source);
    std::string ext = toLowerAscii(extensionOf(file));
    if (isDir) {
        // copyTree takes its flag by reference, so a caller without one gets a flag that stays 0.
        CancelFlag never{0};
        return copyTree(source, dest, cancel ? *cancel : never, [](const Progress &) {});
    }
    if (ext == ".vpk") {
        auto n = ExtractVPK(source, dest, cancel);
        if (!n) return std::unexpected(n.error());
        return ok();
    }
    // A ".360.zip" is not unpacked: like any file of another kind, it is copied into the mod
    // folder under its own name.
    if (ext == ".zip" && !toLowerAscii(source).ends_with(".360.zip")) return unzipTo(source, dest, cancel);
    return copyFile(source, joinPath(dest, file));
}

}  // namespace

Result<std::string> AddMod(const std::string &installDir, const std::string &source,
                           const CancelFlag *cancel) {
    if (installDir.empty()) return fail("install the game first");
    auto info = platform::statPath(source);
    if (!info) return std::unexpected(info.error());
    std::string file = baseName(source);
    // Only files lose their extension: the folder "My.Mod" keeps its name, and the file
    // "My.Mod.vpk" also gives "My.Mod".
    std::string stem = info->isDir ? file : file.substr(0, file.size() - extensionOf(file).size());
    // Copying a folder into a folder below itself would never end.
    if (info->isDir && platform::folderHolds(source, modsFolder(installDir)))
        return fail("cannot add {} as a mod: it holds the mods folder", source);

    auto name = freeModName(installDir, sanitizeModName(stem));
    if (!name) return std::unexpected(name.error());
    std::string dest = modFolder(installDir, *name);
    if (auto s = platform::createDirs(modsFolder(installDir)); !s) return std::unexpected(s.error());
    // Created here and now, so that a failure never removes a folder that was there before.
    if (auto s = platform::makeDir(dest); !s) return std::unexpected(s.error());

    Status filled = fillModFolder(source, info->isDir, dest, cancel);
    // copyFile gets no flag, and a cancel may arrive during the last step of the others, so the
    // flag is read again before the conversion starts.
    if (filled && cancel && cancel->load() != 0) filled = fail("cancelled");
    if (filled) {
        auto converted = ConvertModAssets(dest, cancel);
        if (!converted) filled = std::unexpected(converted.error());
    }
    // The result of the removal is ignored, so that the caller gets the error that stopped the
    // work.
    if (!filled) {
        (void)platform::removeAll(dest);
        return std::unexpected(filled.error());
    }

    modConfig cfg = loadModConfig(installDir);
    // The new mod goes in front: an order of A, B becomes NEW, A, B, and without an order the list
    // holds NEW alone.
    std::vector<std::string> order{*name};
    if (cfg.Order) order.insert(order.end(), cfg.Order->begin(), cfg.Order->end());
    cfg.Order = std::move(order);
    // Overwrites an entry left under the same name, even one that was switched off.
    cfg.Enabled[*name] = true;
    if (auto s = saveModConfig(installDir, cfg); !s) return std::unexpected(s.error());
    return *name;
}
