#include "patch/apply.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "base/format.h"
#include "base/paths.h"
#include "base/sha256.h"
#include "base/timefmt.h"
#include "patch/backup.h"
#include "patch/manifest.h"
#include "patch/version.h"
#include "patch/zip.h"
#include "platform/platform.h"
#include "settings/settings.h"

namespace {

constexpr size_t kChunk = 1 << 20;

struct Staged {
    std::string rel;     // cleaned manifest path
    std::string sha256;  // lower case, as computed
    uint64_t size = 0;
};

// Removes the staging folder on every path out of ApplyPatch.
struct StagingGuard {
    std::string path;
    ~StagingGuard() { (void)platform::removeAll(path); }
};

// Streams one archive entry into the staging file, digesting it on the way. Stops as soon as the entry
// holds more bytes than the manifest declares: such a file cannot verify, and an untrusted entry must
// not fill the disk.
Status stageFile(const ZipReader &zip, uint64_t index, const PatchFile &f, const std::string &dest,
                 Staged &out, std::vector<char> &buf, const std::function<bool()> &cancelled) {
    auto entry = zip.openEntry(index);
    if (!entry) return std::unexpected(entry.error());
    std::optional<platform::PartFile> file;
    Sha256 hash;
    uint64_t count = 0;
    const uint64_t limit = f.Size < 0 ? 0 : uint64_t(f.Size);
    for (;;) {
        // A cancel stops inside a large file too; the ".part" file goes with `file`.
        if (cancelled()) return fail("cancelled");
        auto n = entry->read(buf);
        if (!n) return fail("extracting {}: {}", f.Path, n.error().message);
        std::string_view chunk(buf.data(), *n);
        if (!file) {
            // A program of this system (an ELF file or a script, such as a native build's mrf.exe) keeps the
            // right to run; a zip entry carries no such right.
            bool program = chunk.starts_with("\177ELF") || chunk.starts_with("#!");
            auto created = platform::PartFile::create(dest, program);
            if (!created) return std::unexpected(created.error());
            file.emplace(std::move(*created));
        }
        if (*n == 0) break;
        hash.update(chunk);
        count += *n;
        if (auto s = file->writeAll(chunk); !s) return fail("extracting {}: {}", f.Path, s.error().message);
        if (count > limit) break;
    }
    if (auto s = entry->close(); !s) return fail("extracting {}: {}", f.Path, s.error().message);
    out.sha256 = hash.hex();
    out.size = count;
    if (f.Size < 0 || count != uint64_t(f.Size) || !equalsFoldAscii(out.sha256, f.SHA256))
        return fail("{} failed verification (download corrupted?)", f.Path);
    if (auto s = file->commit(); !s) return fail("extracting {}: {}", f.Path, s.error().message);
    return ok();
}

// Whether the file at path has exactly this size and digest.
bool sameContent(const std::string &path, const Staged &s) {
    auto d = sha256File(path);
    return d && d->size == s.size && d->sha256 == s.sha256;
}

Status checkLauncherVersion(const PatchManifest &m) {
    if (!m.MinLauncher.empty() && CompareVersions(kLauncherVersion, m.MinLauncher) < 0)
        return fail("patch {} needs launcher {} or newer (this is {})", m.Version, m.MinLauncher,
                    kLauncherVersion);
    return ok();
}

}  // namespace

Result<PatchManifest> CheckPatchPackage(const std::string &zipPath) {
    auto m = ReadPatchManifest(zipPath);
    if (!m) return m;
    if (auto s = checkLauncherVersion(*m); !s) return std::unexpected(s.error());
    return m;
}

Result<PatchManifest> ApplyPatch(const std::string &zipPath, const std::string &installDir,
                                 const ProgressFn &progress, const CancelFlag *cancel,
                                 const StepHook &afterStep) {
    auto stepDone = [&] {
        if (afterStep) afterStep();
    };
    auto cancelled = [cancel] { return cancel && cancel->load() != 0; };
    auto zip = openPatchPackage(zipPath);
    if (!zip) return std::unexpected(zip.error());
    auto manifest = ReadPatchManifest(*zip);
    if (!manifest) return std::unexpected(manifest.error());
    PatchManifest &m = *manifest;
    if (auto s = checkLauncherVersion(m); !s) return std::unexpected(s.error());

    std::unordered_map<std::string, uint64_t> entries;  // by exact name; the later of two duplicates wins
    for (uint64_t i = 0, n = zip->count(); i < n; ++i)
        entries[zip->name(i)] = i;

    if (auto s = platform::createDirs(installDir); !s)
        return wrap(s.error(), "cannot create install folder: {}", s.error().message);
    StagingGuard staging{joinPath(installDir, ".staging")};
    (void)platform::removeAll(staging.path);

    double total = 0;  // floating point: sizes from the manifest may be anything
    for (const PatchFile &f : m.Files)
        total += double(f.Size);
    if (total < 1) total = 1;
    const uint64_t totalBytes = PatchBytes(m);

    // First pass: extract and verify everything; the installation is not touched.
    std::vector<Staged> staged(m.Files.size());
    std::vector<char> buf(kChunk);
    uint64_t verified = 0;
    const std::string stage = "Installing patch " + m.Version;
    for (size_t i = 0; i < m.Files.size(); ++i) {
        if (cancelled()) return fail("cancelled");
        const PatchFile &f = m.Files[i];
        auto rel = safeRel(f.Path);
        if (!rel) return std::unexpected(rel.error());
        // The record is written over it at the end, and its backup would take the place of the record kept
        // there: such a package could never be installed as it says.
        if (IsRecordPath(*rel))
            return fail("patch lists {} - that name belongs to the launcher's record of the installed patch",
                        f.Path);
        auto it = entries.find(std::string(kFilesPrefix) + *rel);
        if (it == entries.end()) return fail("patch is incomplete: {} missing", f.Path);
        std::string dest = joinPath(staging.path, *rel);
        if (auto s = platform::createDirs(parentDir(dest)); !s) return std::unexpected(s.error());
        staged[i].rel = *rel;
        if (auto s = stageFile(*zip, it->second, f, dest, staged[i], buf, cancelled); !s)
            return std::unexpected(s.error());
        verified += staged[i].size;
        if (progress) {
            Progress p{stage, fmt::format("{} / {}  {}", i + 1, m.Files.size(), f.Path),
                       double(verified) * 100 / total};
            p.BytesDone = verified;
            p.BytesTotal = std::max(totalBytes, verified);
            progress(p);
        }
    }

    // The last moment to stop: from here on every file is replaced.
    if (cancelled()) return fail("cancelled");
    auto installed = ReadInstalledManifest(installDir);
    std::string backupDir = installed ? BackupFolder(installDir, installed->Version)
                                      : BackupFolder(installDir, "pre-" + BackupName(m.Version));
    // The record this installation replaces goes beside its files first, so that whatever has moved into the
    // backup can be restored (patch/restore.h), however far the installation gets.
    if (installed) {
        if (auto r = WriteBackupRecord(backupDir, *installed, m.Version); !r)
            return std::unexpected(r.error());
        stepDone();
    }

    // The files of the installed record, to tell a file this patch adds from one it replaces.
    std::set<std::string> previous;
    if (installed)
        for (const PatchFile &f : installed->Files)
            if (auto rel = safeRel(f.Path)) previous.insert(*rel);

    // Second pass: move what is there into the backup folder, and the staged file into its place.
    std::set<std::string> placed;
    for (const Staged &s : staged) {
        if (!placed.insert(s.rel).second) continue;  // listed twice: the same entry, already in place
        std::string dest = joinPath(installDir, s.rel);
        std::string backup = joinPath(backupDir, s.rel);
        if (auto info = platform::lstatPath(dest)) {
            // A rerun after an interrupted installation finds files already replaced by this very patch:
            // their backup holds the previous version's file and must survive; and a file the patch adds
            // already in place is not a file of the previous version, so the backup gets no copy of it.
            bool alreadyNew = info->isRegular && info->size == s.size &&
                              (platform::lstatPath(backup) || (installed && !previous.contains(s.rel))) &&
                              sameContent(dest, s);
            if (!alreadyNew) {
                (void)platform::createDirs(parentDir(backup));
                std::remove(backup.c_str());
                if (auto r = platform::renamePath(dest, backup); !r)
                    return wrap(r.error(), "cannot replace {} - is the game still running? ({})", s.rel,
                                r.error().message);
                stepDone();
            }
        }
        (void)platform::createDirs(parentDir(dest));
        if (auto r = platform::renamePath(joinPath(staging.path, s.rel), dest); !r)
            return wrap(r.error(), "installing {}: {}", s.rel, r.error().message);
        stepDone();
    }

    if (auto r = MergeSettings(installDir); !r) return std::unexpected(r.error());
    stepDone();

    // A backup of this very version kept by a restore (to go forward again) is spent: the package has put
    // its files in place. Its record goes before the new one is written, so no backup is ever offered for
    // the version installed.
    if (std::string own = BackupFolder(installDir, m.Version); own != backupDir) {
        std::string record = joinPath(own, kInstalledJson);
        if (platform::pathExists(record)) {
            if (auto r = platform::removeFile(record); !r) return std::unexpected(r.error());
            stepDone();
        }
    }

    if (m.BuildDate.empty()) m.BuildDate = rfc3339Local(std::time(nullptr));
    // Replaced atomically: an interrupted write must not lose the record of what is installed.
    if (auto r = platform::writeFileAtomic(joinPath(installDir, kInstalledJson), EncodeManifest(m)); !r)
        return std::unexpected(r.error());
    stepDone();

    if (progress) progress({"Patch " + m.Version + " installed", "", 100});
    return m;
}
