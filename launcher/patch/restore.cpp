#include "patch/restore.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <vector>

#include "base/format.h"
#include "base/paths.h"
#include "platform/platform.h"

namespace {

// Whether path is a regular file of f's size (and, with hashed, f's digest; the bytes read are added to it).
bool holds(const std::string &path, const PatchFile &f, uint64_t *hashed) {
    auto info = platform::lstatPath(path);
    if (!info || !info->isRegular || f.Size < 0 || info->size != uint64_t(f.Size)) return false;
    if (!hashed) return true;
    auto d = sha256File(path);
    if (!d) return false;
    *hashed += d->size;
    return d->size == uint64_t(f.Size) && equalsFoldAscii(d->sha256, f.SHA256);
}

// The cleaned paths of a record's files, each once, in the record's order; a path that is unsafe or names
// the record itself fails.
Result<std::vector<std::pair<std::string, const PatchFile *>>> recordFiles(const PatchManifest &m) {
    std::vector<std::pair<std::string, const PatchFile *>> out;
    std::set<std::string> seen;
    for (const PatchFile &f : m.Files) {
        auto rel = safeRel(f.Path);
        if (!rel) return std::unexpected(rel.error());
        if (IsRecordPath(*rel))
            return fail("the record of patch {} lists {}, the name of the record itself", m.Version, f.Path);
        if (seen.insert(*rel).second) out.emplace_back(*rel, &f);
    }
    return out;
}

// Removes the folders holding rel below root that a move has left empty, deepest first. An empty folder
// left in a backup would stand in the way of a later backup of a folder of that name (a folder cannot be
// renamed over another on every system), and one left in place is none of either version.
void pruneEmptyFolders(const std::string &root, const std::string &rel) {
    for (std::string dir = parentDir(rel); !dir.empty() && dir != "." && dir != "/"; dir = parentDir(dir)) {
        std::string path = joinPath(root, dir);
        auto names = platform::listFolder(path);
        if (!names || !names->empty() || !platform::removeAll(path)) return;
    }
}

// Whether every file of a backup's record is at hand by its size, in place or in the backup.
bool filesAtHand(const std::string &installDir, const std::string &folder, const PatchManifest &m) {
    auto files = recordFiles(m);
    if (!files || files->empty()) return false;
    return std::all_of(files->begin(), files->end(), [&](const auto &rf) {
        return holds(joinPath(installDir, rf.first), *rf.second, nullptr) ||
               holds(joinPath(folder, rf.first), *rf.second, nullptr);
    });
}

}  // namespace

std::optional<PreviousPatch> FindPreviousPatch(const std::string &installDir) {
    auto current = ReadInstalledManifest(installDir);
    if (!current) return std::nullopt;
    const std::string ownName = BackupName(current->Version);

    // An unfinished restore: the installed version's own backup record names the version it is being
    // replaced by, whose backup record still says the installed version replaced it.
    if (auto own = ReadBackupRecord(BackupFolder(installDir, current->Version));
        own && !own->spent && own->manifest.Version == current->Version &&
        BackupName(own->replacedBy) != ownName) {
        auto target = ReadBackupRecord(BackupFolder(installDir, own->replacedBy));
        if (target && target->manifest.Version == own->replacedBy && target->replacedBy == current->Version)
            return PreviousPatch{own->replacedBy, true};
    }

    // Otherwise the newest backup the installed version replaced.
    auto names = platform::listFolder(joinPath(installDir, std::string(kBackupDir)));
    if (!names) return std::nullopt;
    std::optional<BackupRecord> best;
    std::string bestFolder;
    std::chrono::system_clock::time_point bestTime{};
    for (const std::string &name : *names) {
        if (name == ownName) continue;
        std::string folder = joinPath(joinPath(installDir, std::string(kBackupDir)), name);
        auto r = ReadBackupRecord(folder);
        if (!r || r->replacedBy != current->Version || BackupName(r->manifest.Version) != name) continue;
        auto when = platform::modifiedTime(joinPath(folder, kInstalledJson));
        if (!when) continue;
        if (!best || *when > bestTime) {
            best = std::move(r);
            bestFolder = folder;
            bestTime = *when;
        }
    }
    if (!best || !filesAtHand(installDir, bestFolder, best->manifest)) return std::nullopt;
    return PreviousPatch{best->manifest.Version, false};
}

Result<PatchManifest> RestorePatch(const std::string &installDir, const std::string &version,
                                   const ProgressFn &progress, const CancelFlag *cancel,
                                   const StepHook &afterStep) {
    auto cancelled = [cancel] { return cancel && cancel->load() != 0; };
    auto stepDone = [&] {
        if (afterStep) afterStep();
    };

    auto current = ReadInstalledManifest(installDir);
    if (!current) return fail("no patch is recorded as installed here, so there is none to go back from");
    if (BackupName(version) == BackupName(current->Version))
        return fail("patch {} is the one installed", current->Version);
    const std::string from = BackupFolder(installDir, version);
    auto backup = ReadBackupRecord(from);
    if (!backup || backup->manifest.Version != version)
        return fail("there is no backup of patch {} to restore", version);
    if (backup->replacedBy != current->Version)
        return fail("the backup of patch {} was made when {} replaced it, but {} is installed", version,
                    backup->replacedBy, current->Version);
    const PatchManifest &older = backup->manifest;
    const std::string to = BackupFolder(installDir, current->Version);

    auto olderFiles = recordFiles(older);
    if (!olderFiles) return std::unexpected(olderFiles.error());
    if (olderFiles->empty()) return fail("the backup record of patch {} lists no files", version);
    auto newerFiles = recordFiles(*current);
    if (!newerFiles) return std::unexpected(newerFiles.error());

    // Every file of the older version, checked by its digest before anything moves: in place when the
    // newer patch left it as it was, else in the backup.
    const std::string checking = "Checking patch " + version;
    const uint64_t total = std::max<uint64_t>(PatchBytes(older), 1);
    uint64_t hashed = 0;
    std::set<std::string> staying;
    std::vector<std::string> bring;
    for (size_t i = 0; i < olderFiles->size(); ++i) {
        if (cancelled()) return fail("cancelled");
        const auto &[rel, f] = (*olderFiles)[i];
        std::string place = joinPath(installDir, rel);
        if (holds(place, *f, &hashed)) {
            staying.insert(rel);
        } else if (holds(joinPath(from, rel), *f, &hashed)) {
            bring.push_back(rel);
        } else {
            return fail("cannot restore patch {}: {} is missing from its backup or changed", version,
                        f->Path);
        }
        if (progress) {
            Progress p{checking, fmt::format("{} / {}  {}", i + 1, olderFiles->size(), f->Path),
                       double(std::min(hashed, total)) * 100 / double(total)};
            p.BytesDone = std::min(hashed, total);
            p.BytesTotal = total;
            progress(p);
        }
    }

    // What moves aside into the newer version's backup: its files that the older version does not keep in
    // place, and any other file where an older file comes back. A folder where a newer file belongs is none
    // of the newer version's: it holds older files put back by an earlier run that was stopped, or the
    // player's, and stays.
    std::vector<std::string> aside;
    std::set<std::string> newer;
    for (const auto &[rel, f] : *newerFiles) {
        newer.insert(rel);
        auto info = platform::lstatPath(joinPath(installDir, rel));
        if (info && !info->isDir && !staying.contains(rel)) aside.push_back(rel);
    }
    std::set<std::string> folders;  // older files' places where a folder stands now
    for (const std::string &rel : bring) {
        auto info = platform::lstatPath(joinPath(installDir, rel));
        if (!info || (newer.contains(rel) && !info->isDir)) continue;  // a newer file moves aside above
        if (info->isDir)
            folders.insert(rel);
        else
            aside.push_back(rel);
    }
    // A folder gives way to an older file only when nothing but newer files, which move aside, is in it
    // (the newer version made a file of that name into a folder).
    const std::set<std::string> asideSet(aside.begin(), aside.end());
    for (const std::string &rel : folders) {
        auto walked =
            platform::walkTree(joinPath(installDir, rel), [&](const platform::TreeEntry &e) -> Result<bool> {
                if (!e.info.isDir && !asideSet.contains(rel + "/" + e.rel))
                    return fail("cannot restore patch {}: {} is a folder holding other files", version, rel);
                return true;
            });
        if (!walked) return std::unexpected(walked.error());
    }

    // The last moment to stop: from here on the restore runs to its end.
    if (cancelled()) return fail("cancelled");
    // The newer record first: from now on its backup says which restore is under way, and afterwards
    // it is the way forward again.
    if (auto s = WriteBackupRecord(to, *current, version); !s) return std::unexpected(s.error());
    stepDone();

    const std::string restoring = "Restoring patch " + version;
    const size_t moves = aside.size() + bring.size();
    size_t moved = 0;
    auto report = [&](const std::string &rel) {
        ++moved;
        if (progress)
            progress({restoring, fmt::format("{} / {}  {}", moved, moves, rel),
                      double(moved) * 100 / double(moves)});
    };
    // Every newer file goes first, so that an older file's folder may take the place of a newer file.
    for (const std::string &rel : aside) {
        std::string dest = joinPath(to, rel);
        (void)platform::createDirs(parentDir(dest));
        if (auto r = platform::renamePath(joinPath(installDir, rel), dest); !r)
            return wrap(r.error(), "cannot move {} aside - is the game still running? ({})", rel,
                        r.error().message);
        stepDone();
        pruneEmptyFolders(installDir, rel);
        report(rel);
    }
    for (const std::string &rel : bring) {
        std::string dest = joinPath(installDir, rel);
        if (folders.contains(rel)) (void)platform::removeAll(dest);  // empty folders only, by now
        (void)platform::createDirs(parentDir(dest));
        if (auto r = platform::renamePath(joinPath(from, rel), dest); !r)
            return wrap(r.error(), "restoring {}: {}", rel, r.error().message);
        stepDone();
        pruneEmptyFolders(from, rel);
        report(rel);
    }

    // The older backup is spent: its files are in place. So marked before the record changes, it is never
    // taken for a restore under way once the older version is installed.
    if (auto s = WriteBackupRecord(from, older, backup->replacedBy, true); !s)
        return std::unexpected(s.error());
    stepDone();
    if (auto r = platform::writeFileAtomic(joinPath(installDir, kInstalledJson), EncodeManifest(older)); !r)
        return std::unexpected(r.error());
    stepDone();
    // Left behind, the spent record is never offered (its version is the one installed), and the next
    // backup of that version replaces it.
    (void)platform::removeFile(joinPath(from, kInstalledJson));
    stepDone();

    if (progress) progress({"Patch " + version + " restored", "", 100});
    return older;
}
