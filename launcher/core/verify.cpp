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

// One file a record lists, by its path below the install folder.
struct Expected {
    std::string rel;
    uint64_t size = 0;
    std::string sha256;  // lower case
};

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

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
    Reporter(const ProgressFn &fn, std::string stage, uint64_t total)
        : fn_(fn), stage_(std::move(stage)), total_(total) {}
    void add(uint64_t n, const std::string &detail) {
        done_ += n;
        if (!fn_) return;
        std::lock_guard lock(mu_);
        auto now = std::chrono::steady_clock::now();
        if (now - last_ <= kReportInterval) return;
        last_ = now;
        send(detail);
    }
    void final(const std::string &detail) {
        std::lock_guard lock(mu_);
        if (fn_) send(detail);
    }

private:
    void send(const std::string &detail) {
        Progress p{stage_, detail, total_ ? double(done_.load()) * 100 / double(total_) : 100};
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
        if (auto s = ValidateGameFolder(source); !s) return std::unexpected(s.error());
        total = platform::treeBytes(source);
    } else {
        auto info = InspectISO(source);
        if (!info) return std::unexpected(info.error());
        total = info->TotalBytes;
    }
    Reporter reporter(progress, "Reading the game files of " + baseName(source), total);
    auto r = DigestGameSource(source, cancel, [&](uint64_t n) { reporter.add(n, baseName(source)); });
    if (r) r->Source = platform::absolutePath(source).value_or(source);
    return r;
}

}  // namespace

ojson toJson(const VerifyResult &r) {
    return ojson{
        {"checked", r.Checked},        {"files", r.Files},     {"bytes", r.Bytes},     {"intact", r.intact()},
        {"record_made", r.RecordMade}, {"missing", r.Missing}, {"changed", r.Changed}, {"extra", r.Extra}};
}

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
    auto lock = lockInstallFolder(dir);
    if (!lock) return std::unexpected(lock.error());

    VerifyResult result;
    auto stored = ReadGameFiles(dir);
    if (!stored) return std::unexpected(stored.error());
    GameFilesRecord record;
    if (*stored) {
        record = std::move(**stored);
    } else {
        auto made = recordFromSource(req.source, cancel, progress);
        if (!made) return std::unexpected(made.error());
        if (auto s = WriteGameFiles(dir, *made); !s)
            return wrap(s.error(), "cannot write the record of the game files: {}", s.error().message);
        record = std::move(*made);
        result.RecordMade = true;
    }

    // What each path below the install folder must hold: the game files, then the patch's files over
    // them where a patch replaced one.
    std::map<std::string, Expected> expected;
    for (const GameFile &f : record.Files) {
        std::string rel = "game/" + f.Path;
        expected[rel] = {rel, f.Size, f.SHA256};
    }
    if (auto patch = ReadInstalledManifest(dir)) {
        for (const PatchFile &f : patch->Files) {
            auto rel = safeRel(f.Path);
            if (!rel) continue;  // never installed: the installation refuses such a package
            expected[*rel] = {*rel, uint64_t(std::max<int64_t>(f.Size, 0)), lower(f.SHA256)};
        }
    }
    // Launch rewrites the game's search path file for the enabled mods and keeps the first one it saw as
    // "gameinfo.xtx.orig": once that exists, the record's digest is the backup's, and the live file is
    // the launcher's own.
    std::set<std::string> launcherOwn;
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (!equalFold(it->first, kGameInfoFile)) continue;
        const std::string orig = it->first + ".orig";
        if (!platform::pathExists(joinPath(dir, orig))) break;
        launcherOwn.insert(it->first);
        Expected e = it->second;
        e.rel = orig;
        expected.erase(it);
        expected[orig] = e;
        break;
    }

    std::vector<Expected> list;
    list.reserve(expected.size());
    for (auto &[rel, e] : expected) {
        list.push_back(e);
        result.Bytes += e.size;
    }
    result.Files = list.size();

    Reporter reporter(progress, "Verifying game files", result.Bytes);
    std::mutex mu;
    std::atomic<size_t> next{0};
    std::optional<Error> failure;
    auto work = [&] {
        std::vector<char> buf(1 << 20);
        while (true) {
            size_t i = next++;
            if (i >= list.size() || cancel.load() != 0) return;
            {
                std::lock_guard l(mu);
                if (failure) return;
            }
            const Expected &e = list[i];
            const std::string path = joinPath(dir, e.rel);
            const std::string detail = fmt::format("{} / {}  {}", i + 1, list.size(), e.rel);
            auto st = platform::statPath(path);
            if (!st || !st->isRegular || st->size != e.size) {
                std::lock_guard l(mu);
                (st ? result.Changed : result.Missing).push_back(e.rel);
                reporter.add(e.size, detail);
                continue;
            }
            auto in = platform::File::openRead(path);
            Result<Digested> d = in ? digestFile(*in, buf,
                                                 [&](size_t n) {
                                                     reporter.add(n, detail);
                                                     return cancel.load() == 0;
                                                 })
                                    : std::unexpected(in.error());
            std::lock_guard l(mu);
            if (cancel.load() != 0) return;
            if (!d) {
                if (!failure) failure = fail("cannot read {}: {}", path, d.error().message).error();
                return;
            }
            if (d->sha256 != e.sha256 || d->size != e.size) result.Changed.push_back(e.rel);
        }
    };
    unsigned workers =
        req.workers ? req.workers : std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers);
    workers = unsigned(std::min<size_t>(workers, std::max<size_t>(list.size(), 1)));
    std::vector<std::thread> threads;
    for (unsigned w = 1; w < workers; ++w) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error &) {
            break;
        }
    }
    work();
    for (auto &t : threads)
        t.join();
    if (cancel.load() != 0) return fail("cancelled");
    if (failure) return std::unexpected(*failure);

    // Extra files: what game/ holds beyond the records, leaving out the mods' folder and the launcher's
    // own search path file.
    const std::string modsRel = std::string(kModsDir).substr(5);  // below game/
    Status walked = platform::walkTree(gameDir,
                                       [&](const platform::TreeEntry &e) -> Result<bool> {
                                           if (e.info.isDir) return !equalFold(e.rel, modsRel);
                                           const std::string rel = "game/" + e.rel;
                                           if (!expected.contains(rel) && !launcherOwn.contains(rel))
                                               result.Extra.push_back(rel);
                                           return false;
                                       },
                                       {.skipUnreadable = true});
    if (!walked) return std::unexpected(walked.error());

    for (auto *v : {&result.Missing, &result.Changed, &result.Extra})
        std::sort(v->begin(), v->end());
    result.Checked = rfc3339Local(std::time(nullptr));
    reporter.final(fmt::format("{} files, {}", result.Files, gigabytes(result.Bytes)));
    if (auto s = platform::writeFileAtomic(joinPath(dir, kVerifyJson), toJson(result).dump(2) + "\n"); !s)
        return wrap(s.error(), "cannot keep the result: {}", s.error().message);
    return result;
}
