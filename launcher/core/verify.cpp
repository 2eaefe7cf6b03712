/*
 * Checks an installation against the game files' record and the installed patch manifest, and
 * keeps the outcome as JSON beside them. VerifyInstall takes the folder lock, reads the record or
 * makes one from the source, and has expectedFiles merge the two lists into one map. Worker
 * threads then draw indexes from a shared counter and put each file through holdsExpected, adding
 * to one result under a mutex. After they are joined, a walk of game/ collects the extra files,
 * and the sorted result is written out for LastVerifyResult to read back.
 */
#include "core/verify.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/fold.h"
#include "base/format.h"
#include "base/paths.h"
#include "base/timefmt.h"
#include "core/install_lock.h"
#include "disc/game_files.h"
#include "disc/identify.h"
#include "mods/apply.h"
#include "mods/library.h"
#include "patch/manifest.h"
#include "platform/platform.h"

namespace {

constexpr auto kReportInterval = std::chrono::milliseconds(120);
constexpr unsigned kMaxWorkers = 4;

// A missing key or a value that is no array gives an empty list, and elements that are not strings
// are dropped, so a damaged result file still yields what it can.
std::vector<std::string> stringList(const json &j, const char *key) {
    std::vector<std::string> out;
    if (auto it = j.find(key); it != j.end() && it->is_array())
        for (const json &v : *it)
            if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

// Progress for the verifying threads: one report at a time, at most every 120 ms.
class Reporter {
public:
    // fn is kept by reference, so the caller's function must outlive the reporter.
    Reporter(const ProgressFn &fn, std::string stage, uint64_t total)
        : fn_(fn), stage_(std::move(stage)), total_(total) {}
    void add(uint64_t n, const std::string &detail) {
        // Counted before the throttle, so bytes whose report is skipped still show up in the next
        // one.
        done_ += n;
        if (!fn_) return;
        std::lock_guard lock(mu_);
        auto now = std::chrono::steady_clock::now();
        // last_ starts at construction, so work that ends within the first 120 ms sends nothing
        // but the final report.
        if (now - last_ <= kReportInterval) return;
        last_ = now;
        send(detail, false);
    }
    void final(const std::string &detail) {
        std::lock_guard lock(mu_);
        if (fn_) send(detail, true);
    }

private:
    // 100 % only in the final report: the last bytes are counted before the other threads have finished.
    void send(const std::string &detail, bool last) {
        // With a total of 1000, 500 bytes give 50 %, and 1000 bytes give 99 % until the final
        // report. A total of 0 counts as 100 to avoid dividing by zero, and is capped the same
        // way.
        double percent = total_ ? double(done_.load()) * 100 / double(total_) : 100;
        Progress p{stage_, detail, last ? 100 : std::min(percent, 99.0)};
        p.BytesDone = done_.load();
        p.BytesTotal = total_;
        fn_(p);
    }
    const ProgressFn &fn_;
    std::string stage_;
    uint64_t total_;
    std::atomic<uint64_t> done_{0};
    std::mutex mu_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Makes the record of an install that has none from the source it came from, once that is known to
// hold the game.
Result<GameFilesRecord> recordFromSource(const std::string &source, const CancelFlag &cancel,
                                         const ProgressFn &progress) {
    if (source.empty() || !platform::pathExists(source))
        return fail(
            "this install has no record of its game files yet: choose the disc image or game folder it was "
            "installed from, to make one");
    auto st = platform::statPath(source);
    uint64_t total = 0;
    if (st && st->isDir) {
        // The source is validated before anything is digested: a record made from the wrong folder
        // would make every later verification compare against the wrong files.
        if (auto s = ValidateGameFolder(source); !s) return std::unexpected(s.error());
        total = platform::treeBytes(source);
    } else {
        auto info = InspectISO(source);
        if (!info) return std::unexpected(info.error());
        total = info->TotalBytes;
    }
    Reporter reporter(progress, "Reading the game files of " + baseName(source), total);
    auto r = DigestGameSource(source, cancel, [&](uint64_t n) { reporter.add(n, baseName(source)); });
    // The absolute path is stored so the record does not depend on the current folder; when it
    // cannot be worked out, the path is kept as given.
    if (r) r->Source = platform::absolutePath(source).value_or(source);
    return r;
}

}  // namespace

// "intact" is written for readers of the JSON but not read back, since it follows from the missing
// and changed lists.
ojson toJson(const VerifyResult &r) {
    return ojson{
        {"checked", r.Checked},        {"files", r.Files},     {"bytes", r.Bytes},     {"intact", r.intact()},
        {"record_made", r.RecordMade}, {"missing", r.Missing}, {"changed", r.Changed}, {"extra", r.Extra}};
}

// Only a value that is no object fails. A member that is absent or of another type keeps its
// default, so a negative "files" is read as 0.
Result<VerifyResult> verifyResultFromJson(const json &j) {
    if (!j.is_object()) return fail("verify result: not an object");
    VerifyResult r;
    if (auto it = j.find("checked"); it != j.end() && it->is_string()) r.Checked = it->get<std::string>();
    if (auto it = j.find("files"); it != j.end() && it->is_number_unsigned()) r.Files = it->get<uint64_t>();
    if (auto it = j.find("bytes"); it != j.end() && it->is_number_unsigned()) r.Bytes = it->get<uint64_t>();
    if (auto it = j.find("record_made"); it != j.end() && it->is_boolean()) r.RecordMade = it->get<bool>();
    r.Missing = stringList(j, "missing");
    r.Changed = stringList(j, "changed");
    r.Extra = stringList(j, "extra");
    return r;
}

// An unreadable file, broken JSON and no file at all look the same to the caller: there is no last
// result. The read is given a limit of 64 MiB.
std::optional<VerifyResult> LastVerifyResult(const std::string &installDir) {
    if (installDir.empty()) return std::nullopt;
    auto text = platform::readFile(joinPath(installDir, kVerifyJson), 64ull << 20);
    if (!text) return std::nullopt;
    auto j = parseJson(*text);
    if (!j) return std::nullopt;
    auto r = verifyResultFromJson(*j);
    if (!r) return std::nullopt;
    return *r;
}

Result<VerifyResult> VerifyInstall(const VerifyRequest &req, const CancelFlag &cancel,
                                   const ProgressFn &progress) {
    const std::string &dir = req.installDir;
    if (dir.empty()) return fail("install the game first");
    const std::string gameDir = platform::foldedPath(dir, "game");
    if (auto st = platform::statPath(gameDir); !st || !st->isDir)
        return fail("the game files are not installed yet - open Install first");
    // Taken before the record is read and held until return, so making the record, reading the
    // files and writing the result happen under one lock.
    auto lock = lockInstallFolder(dir);
    if (!lock) return std::unexpected(lock.error());

    VerifyResult result;
    auto stored = ReadGameFiles(dir);
    // A record that exists but cannot be read ends the run here; only a record that is absent is
    // made anew from the source.
    if (!stored) return std::unexpected(stored.error());
    GameFilesRecord record;
    if (*stored) {
        record = std::move(**stored);
    } else {
        auto made = recordFromSource(req.source, cancel, progress);
        if (!made) return std::unexpected(made.error());
        // Written before the files are compared, so a run cancelled later still leaves the record
        // and the next one need not read the source again.
        if (auto s = WriteGameFiles(dir, *made); !s)
            return wrap(s.error(), "cannot write the record of the game files: {}", s.error().message);
        record = std::move(*made);
        result.RecordMade = true;
    }

    const ExpectedFiles expected = expectedFiles(dir, record, ReadInstalledManifest(dir));

    std::vector<ExpectedFile> list;
    list.reserve(expected.files.size());
    for (auto &[rel, e] : expected.files) {
        list.push_back(e);
        result.Bytes += e.Size;
    }
    result.Files = list.size();

    Reporter reporter(progress, "Verifying game files", result.Bytes);
    std::mutex mu;
    std::atomic<size_t> next{0};
    std::optional<Error> failure;
    auto work = [&] {
        std::vector<char> buf(1 << 20);
        while (true) {
            // The atomic increment hands each index to one thread. The counter may run past the
            // end of the list, which is what stops the workers.
            size_t i = next++;
            if (i >= list.size() || cancel.load() != 0) return;
            {
                std::lock_guard l(mu);
                // One unreadable file fails the whole verification, so the other workers stop at
                // their next file instead of reading on.
                if (failure) return;
            }
            const ExpectedFile &e = list[i];
            const std::string path = joinPath(dir, e.Rel);
            const std::string detail = fmt::format("{} / {}  {}", i + 1, list.size(), e.Rel);
            if (!platform::pathExists(path)) {
                std::lock_guard l(mu);
                result.Missing.push_back(e.Rel);
                // A missing file's bytes are counted as done, or the progress would fall short of
                // the total. The reporter's own mutex is taken inside mu here, so code called by
                // the reporter must not take mu.
                reporter.add(e.Size, detail);
                continue;
            }
            uint64_t read = 0;
            auto holds = holdsExpected(path, e, buf, [&](size_t n) {
                read += n;
                reporter.add(n, detail);
                return cancel.load() == 0;
            });
            // Tops the count up to the expected size: a file of 900 bytes where 1000 are expected
            // is not read and adds 1000 here, while one read whole adds 0. The min keeps the
            // unsigned subtraction from wrapping if more was read than expected.
            reporter.add(e.Size - std::min(e.Size, read), detail);  // a file of another size is not read
            std::lock_guard l(mu);
            // Cancelling stops the digest part way, so the outcome of that read says nothing about
            // the file and must not be recorded as a change or a failure.
            if (cancel.load() != 0) return;
            if (!holds) {
                if (!failure) failure = fail("cannot read {}: {}", path, holds.error().message).error();
                return;
            }
            if (!*holds) result.Changed.push_back(e.Rel);
        }
    };
    // hardware_concurrency may return 0 when the number is unknown; the clamp turns that into 1.
    unsigned workers =
        req.workers ? req.workers : std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers);
    // No more workers than files, but at least one: 16 processors and 3 files give 4, then 3, that
    // is two new threads and the calling one.
    workers = unsigned(std::min<size_t>(workers, std::max<size_t>(list.size(), 1)));
    std::vector<std::thread> threads;
    // Starts at 1 because the calling thread runs work() itself.
    for (unsigned w = 1; w < workers; ++w) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error &) {
            // The threads already started and the calling one share the same counter, so they
            // finish the list without the others.
            break;
        }
    }
    work();
    // The threads use locals of this function by reference, so they must end before any return.
    // From here on the result is read without the mutex.
    for (auto &t : threads)
        t.join();
    // Leaves before the result is written, so a cancelled run does not replace the last complete
    // one.
    if (cancel.load() != 0) return fail("cancelled");
    if (failure) return std::unexpected(*failure);

    // Extra files: what game/ holds beyond the records, leaving out the mods' folder and the launcher's
    // own search path file.
    const std::string modsRel = std::string(kModsDir).substr(5);  // below game/
    Status walked =
        platform::walkTree(gameDir,
                           [&](const platform::TreeEntry &e) -> Result<bool> {
                               if (e.info.isDir) return !equalFold(e.rel, modsRel);
                               // Paths of the walk are relative to game/, while the map's keys
                               // start at the install folder: "maps/a.bin" becomes
                               // "game/maps/a.bin".
                               const std::string rel = "game/" + e.rel;
                               if (!expected.files.contains(rel) && !expected.launcherOwn.contains(rel))
                                   result.Extra.push_back(rel);
                               return false;
                           },
                           {.skipUnreadable = true});
    if (!walked) return std::unexpected(walked.error());

    // The workers add paths in the order they finish; sorting makes two runs over the same files
    // give the same lists.
    for (auto *v : {&result.Missing, &result.Changed, &result.Extra})
        std::sort(v->begin(), v->end());
    result.Checked = rfc3339Local(std::time(nullptr));
    reporter.final(fmt::format("{} files, {}", result.Files, gigabytes(result.Bytes)));
    if (auto s = KeepVerifyResult(dir, result); !s) return std::unexpected(s.error());
    return result;
}

Status KeepVerifyResult(const std::string &installDir, const VerifyResult &r) {
    if (auto s = platform::writeFileAtomic(joinPath(installDir, kVerifyJson), toJson(r).dump(2) + "\n"); !s)
        return wrap(s.error(), "cannot keep the result: {}", s.error().message);
    return ok();
}

ExpectedFiles expectedFiles(const std::string &installDir, const GameFilesRecord &record,
                            const std::optional<PatchManifest> &patch) {
    ExpectedFiles out;
    auto &files = out.files;
    for (const GameFile &f : record.Files) {
        std::string rel = "game/" + f.Path;
        // Keyed by the path below the install folder, so a patch file of the same path replaces
        // this entry and the file is expected once, with the patch's size and digest.
        files[rel] = {rel, f.Size, f.SHA256, f.Path, ""};
    }
    if (patch) {
        for (const PatchFile &f : patch->Files) {
            auto rel = safeRel(f.Path);
            if (!rel) continue;  // never installed: the installation refuses such a package
            // The manifest's size is signed: a negative one becomes 0 rather than a huge unsigned
            // number that would spoil the byte total.
            files[*rel] = {*rel, uint64_t(std::max<int64_t>(f.Size, 0)), f.SHA256, "", f.Path};
        }
    }
    // Launch rewrites the game's search path file for the enabled mods and keeps the first one it saw as
    // "gameinfo.xtx.orig": once that exists, the record's digest is the backup's, and the live file is
    // the launcher's own.
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (!equalFold(it->first, kGameInfoFile)) continue;
        const std::string orig = it->first + ".orig";
        // Without a backup the live file is still compared with its record.
        if (!platform::pathExists(joinPath(installDir, orig))) break;
        out.launcherOwn.insert(it->first);
        // Copied before the erase, which destroys the entry it refers to. GamePath and PatchPath
        // stay unchanged, so the backup's entry still names where its content comes from.
        ExpectedFile e = it->second;
        e.Rel = orig;
        files.erase(it);
        files[orig] = e;
        // The erase has invalidated the iterator, so the loop must end here.
        break;
    }
    return out;
}

// False means the content differs; an error means the file could not be examined. A chunk function
// that returns false asks the digest to stop early.
Result<bool> holdsExpected(const std::string &path, const ExpectedFile &e, std::span<char> buf,
                           const std::function<bool(size_t)> &chunk) {
    auto st = platform::statPath(path);
    if (!st) return std::unexpected(st.error());
    if (!st->isRegular || st->size != e.Size) return false;
    auto in = platform::File::openRead(path);
    if (!in) return std::unexpected(in.error());
    auto d = platform::digestFile(*in, buf, chunk);
    if (!d) return std::unexpected(d.error());
    // The size is compared again with what was really read, since the file may have changed after
    // the first look.
    return d->size == e.Size && equalsFoldAscii(d->sha256, e.SHA256);
}
