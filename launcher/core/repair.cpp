/*
 * Puts back the files the last verification listed as missing or changed, while holding the
 * install folder's lock. RepairInstall checks each listed file again, splits those still damaged
 * by where they came from, and hands them to repairGameFiles or repairPatchFiles. Both open one
 * stream per file and pass it to putInPlace, which hashes while it copies and commits only a
 * match. One buffer, one Reporter and one list of repaired paths are shared by the whole run. The
 * first failure ends it, leaving files already committed in place, and the kept verification
 * result is rewritten only after full success.
 */
#include "core/repair.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>

#include "base/format.h"
#include "base/paths.h"
#include "base/sha256.h"
#include "core/install_lock.h"
#include "core/verify.h"
#include "disc/game_files.h"
#include "disc/identify.h"
#include "disc/xiso.h"
#include "patch/manifest.h"
#include "patch/zip.h"
#include "platform/platform.h"

namespace {

// 1 MiB, allocated once in RepairInstall and reused for the second check and for every copy.
constexpr size_t kBuffer = 1 << 20;
constexpr auto kReportInterval = std::chrono::milliseconds(120);

// "Repairing files" progress by bytes put back, at most every 120 ms and after every file.
class Reporter {
public:
    // Keeps a reference to fn, so the caller's function must outlive the reporter.
    Reporter(const ProgressFn &fn, uint64_t total) : fn_(fn), total_(total) {}
    void moved(uint64_t n, const std::string &detail, bool fileDone = false) {
        // Counted before the early returns, so bytes of a skipped report still show up in the next
        // one.
        done_ += n;
        if (!fn_) return;
        auto now = std::chrono::steady_clock::now();
        if (!fileDone && now - last_ <= kReportInterval) return;
        last_ = now;
        // With 50 of 200 bytes done this gives 25; a total of zero (only empty files) reads as 100
        // and avoids dividing by zero.
        Progress p{"Repairing files", detail, total_ ? double(done_) * 100 / double(total_) : 100};
        p.BytesDone = done_;
        p.BytesTotal = total_;
        fn_(p);
    }

private:
    const ProgressFn &fn_;
    uint64_t total_;
    uint64_t done_ = 0;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Writes what in yields into the ".part" file of dest, and renames it over dest only when it holds
// exactly e; answers false (nothing put in place) when it does not.
template <class Reader>
Result<bool> putInPlace(Reader &in, const std::string &dest, const ExpectedFile &e, std::vector<char> &buf,
                        const CancelFlag &cancel, Reporter &reporter) {
    // A missing file may have lost its folder as well, so the folder is made first.
    if (auto s = platform::createDirs(parentDir(dest)); !s) return std::unexpected(s.error());
    // Stays empty until the first read, because whether the file is created as a program depends
    // on its first bytes.
    std::optional<platform::PartFile> out;
    Sha256 hash;
    uint64_t count = 0;
    for (;;) {
        // Checked before each read, so a cancel takes effect within one buffer; dest is still
        // untouched, as only commit replaces it.
        if (cancel.load() != 0) return fail("cancelled");
        auto n = in.read(buf);
        if (!n) return fail("reading {}: {}", e.Rel, n.error().message);
        std::string_view chunk(buf.data(), *n);
        if (!out) {
            // A program of this system in the patch (a native build's mrf.exe) keeps the right to run.
            bool program = !e.PatchPath.empty() && (chunk.starts_with("\177ELF") || chunk.starts_with("#!"));
            auto created = platform::PartFile::create(dest, program);
            if (!created) return fail("cannot write {}: {}", dest, created.error().message);
            out.emplace(std::move(*created));
        }
        // The end is tested after the part file has been created, so a recorded file of zero bytes
        // still has something to commit.
        if (*n == 0) break;
        count += *n;
        if (count > e.Size) return false;  // more than recorded: never the recorded file
        hash.update(chunk);
        if (auto s = out->writeAll(chunk); !s) return fail("cannot write {}: {}", dest, s.error().message);
        reporter.moved(*n, e.Rel);
    }
    // Catches input that is too short as well as wrong content. False tells the callers that the
    // source is the wrong one, while an error means that reading or writing failed. The hex digits
    // are compared without regard to case.
    if (count != e.Size || !equalsFoldAscii(hash.hex(), e.SHA256)) return false;
    if (auto s = out->commit(); !s) return fail("cannot write {}: {}", dest, s.error().message);
    // Adds no bytes; the fileDone flag gets past the interval so that the end of each file is
    // reported.
    reporter.moved(0, e.Rel, true);
    return true;
}

// Serves both for a file the source lacks and for one whose content differs from the record.
Status notTheRecorded(const ExpectedFile &e, const std::string &source) {
    return fail(
        "{} in {} is not the file this install recorded - choose the disc image or game folder the "
        "game was installed from",
        e.GamePath, source);
}

Status repairGameFiles(const std::vector<ExpectedFile> &files, const std::string &dir,
                       const std::string &source, std::vector<char> &buf, const CancelFlag &cancel,
                       Reporter &reporter, std::vector<std::string> &repaired) {
    if (source.empty())
        return fail(
            "the install does not say where its game files came from: choose the disc image or game folder");
    auto st = platform::statPath(source);
    if (!st)
        return fail(
            "the disc image or game folder this install came from is no longer at {}: choose it again",
            source);
    // A folder and a disc image differ only in how each file is found and opened; both are checked
    // to be the game before anything is written, and both end in putInPlace.
    if (st->isDir) {
        if (auto s = ValidateGameFolder(source); !s) return s;
        for (const ExpectedFile &e : files) {
            // An empty path means that the folder has no such file.
            const std::string path = platform::resolveFold(source, e.GamePath);
            if (path.empty()) return notTheRecorded(e, source);
            auto in = platform::File::openRead(path);
            if (!in) return fail("cannot read {}: {}", path, in.error().message);
            auto put = putInPlace(*in, joinPath(dir, e.Rel), e, buf, cancel, reporter);
            if (!put) return std::unexpected(put.error());
            if (!*put) return notTheRecorded(e, source);
            repaired.push_back(e.Rel);
        }
        return ok();
    }
    if (auto info = InspectISO(source); !info) return std::unexpected(info.error());
    auto iso = OpenXISO(source);
    if (!iso) return std::unexpected(iso.error());
    // The image is walked once and its files are indexed by path, so each repair is a lookup and
    // not another walk. Folders are left out, and try_emplace keeps the first entry should a path
    // occur twice.
    std::map<std::string, XEntry> entries;
    auto walked = iso->walk([&](const std::string &p, uint32_t sec, uint32_t size, bool isDir) -> Status {
        if (!isDir) entries.try_emplace(p, XEntry{p, sec, size, false});
        return ok();
    });
    if (!walked) return walked;
    for (const ExpectedFile &e : files) {
        auto it = entries.find(e.GamePath);
        if (it == entries.end()) return notTheRecorded(e, source);
        auto in = iso->Reader(it->second);
        if (!in) return std::unexpected(in.error());
        auto put = putInPlace(*in, joinPath(dir, e.Rel), e, buf, cancel, reporter);
        if (!put) return std::unexpected(put.error());
        if (!*put) return notTheRecorded(e, source);
        repaired.push_back(e.Rel);
    }
    return ok();
}

Status repairPatchFiles(const std::vector<ExpectedFile> &files, const std::string &dir,
                        const std::string &package, const std::string &version, std::vector<char> &buf,
                        const CancelFlag &cancel, Reporter &reporter, std::vector<std::string> &repaired) {
    auto zip = openPatchPackage(package);
    if (!zip) return std::unexpected(zip.error());
    // Covers an entry the package lacks as well as one with other content: either way the package
    // does not belong to the installed version.
    auto wrongPackage = [&](const ExpectedFile &e) {
        return fail("{} in {} is not the file of patch {} - choose the package of that version", e.PatchPath,
                    package, version);
    };
    for (const ExpectedFile &e : files) {
        // The package holds the install's files below kFilesPrefix, so the path in the install
        // folder is also the rest of the entry's name.
        auto index = zip->findFirst(std::string(kFilesPrefix) + e.Rel);
        if (!index) return wrongPackage(e);
        auto in = zip->openEntry(*index);
        if (!in) return std::unexpected(in.error());
        auto put = putInPlace(*in, joinPath(dir, e.Rel), e, buf, cancel, reporter);
        if (!put) return std::unexpected(put.error());
        if (!*put) return wrongPackage(e);
        repaired.push_back(e.Rel);
    }
    return ok();
}

}  // namespace

Result<RepairResult> RepairInstall(const RepairRequest &req, const FetchPatchPackage &fetch,
                                   const CancelFlag &cancel, const ProgressFn &progress) {
    const std::string &dir = req.installDir;
    if (dir.empty()) return fail("install the game first");
    // Taken before the records are read and held until the function returns, so they are read,
    // acted on and rewritten under one lock.
    auto lock = lockInstallFolder(dir);
    if (!lock) return std::unexpected(lock.error());
    auto last = LastVerifyResult(dir);
    auto record = ReadGameFiles(dir);
    if (!record) return std::unexpected(record.error());
    // record is a result around an optional: a failed read has already returned above, and here
    // the record is simply absent.
    if (!last || !*record) return fail("verify the files first: Repair puts back what Verify found damaged");
    const auto patch = ReadInstalledManifest(dir);
    const ExpectedFiles expected = expectedFiles(dir, **record, patch);

    // What is still damaged: a file that is right again by now (a rerun after an interruption) stays.
    std::vector<char> buf(kBuffer);
    std::vector<ExpectedFile> game, patchFiles;
    // Sums only the files that will be written. If the lists name files of 300, 500 and 200 bytes
    // and the last is right again, the total is 800 and the percentage covers the real work.
    uint64_t total = 0;
    for (const auto *list : {&last->Missing, &last->Changed}) {
        for (const std::string &rel : *list) {
            auto it = expected.files.find(rel);
            if (it == expected.files.end()) continue;  // no longer part of the install
            // A check that itself fails counts as damaged, so an unreadable file is replaced and
            // not skipped.
            if (auto holds = holdsExpected(joinPath(dir, rel), it->second, buf); holds && *holds) continue;
            (it->second.GamePath.empty() ? patchFiles : game).push_back(it->second);
            total += it->second.Size;
        }
    }

    // Sorting by path makes the order of repair independent of whether a file was listed as
    // missing or as changed.
    auto byPath = [](const ExpectedFile &a, const ExpectedFile &b) { return a.Rel < b.Rel; };
    std::sort(game.begin(), game.end(), byPath);
    std::sort(patchFiles.begin(), patchFiles.end(), byPath);
    Reporter reporter(progress, total);
    RepairResult result;
    if (!game.empty()) {
        const std::string source = req.source.empty() ? (*record)->Source : req.source;
        if (auto s = repairGameFiles(game, dir, source, buf, cancel, reporter, result.Repaired); !s)
            return std::unexpected(s.error());
    }
    if (!patchFiles.empty()) {
        std::string package = req.patchFile;
        // Starts with a cleanup that does nothing, so it can be called below even for the player's
        // own package; calling an empty std::function would throw.
        ObtainedPatch fetched{"", [] {}};
        if (package.empty()) {
            auto got = fetch ? fetch(patch->Version, progress) : fail("no package");
            if (!got)
                return wrap(got.error(),
                            "cannot get the package of patch {}: {} - choose the package file instead",
                            patch->Version, got.error().message);
            fetched = std::move(*got);
            package = fetched.path;
        }
        Status s = repairPatchFiles(patchFiles, dir, package, patch->Version, buf, cancel, reporter,
                                    result.Repaired);
        // Runs before the status is looked at, so a fetched package is removed after a failure
        // too. The zip was local to repairPatchFiles and is gone by now.
        fetched.cleanup();
        if (!s) return std::unexpected(s.error());
    }

    // Everything the verification listed as damaged is right now; extra files are as they were.
    VerifyResult kept = *last;
    // Reached only when every repair succeeded. After a failure the old lists stay, and a rerun
    // skips the files already put right. Paths that are no longer part of the install are dropped
    // here too.
    kept.Missing.clear();
    kept.Changed.clear();
    if (auto s = KeepVerifyResult(dir, kept); !s) return std::unexpected(s.error());
    return result;
}
