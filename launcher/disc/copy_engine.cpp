#include "disc/copy_engine.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/format.h"
#include "base/paths.h"
#include "disc/game_files.h"
#include "disc/xiso.h"
#include "platform/platform.h"

namespace {

constexpr size_t kChunk = platform::DataMover::kChunk;  // the most moved between two progress checks
constexpr auto kReportInterval = std::chrono::milliseconds(120);

using Clock = std::chrono::steady_clock;
using platform::DataMover;

// Sends a report when more than the interval has passed since the last one. Shared by the copying
// threads: one report at a time, in the order the threads ask.
class Reporter {
public:
    Reporter(const ProgressFn &fn, const CopyHooks &hooks) : fn_(fn), hooks_(hooks), last_(now()) {}

    template <class Make>
    void maybe(Make make) {
        std::lock_guard lock(mu_);
        auto t = now();
        if (t - last_ <= kReportInterval) return;
        last_ = t;
        if (fn_) fn_(make());
    }
    void always(const Progress &p) {
        std::lock_guard lock(mu_);
        if (fn_) fn_(p);
    }

private:
    Clock::time_point now() const { return hooks_.now ? hooks_.now() : Clock::now(); }
    std::mutex mu_;
    const ProgressFn &fn_;
    const CopyHooks &hooks_;
    Clock::time_point last_;
};

Progress progressOf(std::string stage, std::string detail, double percent, uint64_t done, uint64_t total) {
    Progress p;
    p.Stage = std::move(stage);
    p.Detail = std::move(detail);
    p.Percent = percent;
    p.BytesDone = done;
    p.BytesTotal = total;
    return p;
}

Result<uint64_t> askFree(const CopyHooks &hooks, const std::string &path) {
    return hooks.freeSpace ? hooks.freeSpace(path) : freeBytes(path);
}

// Opens the parent folders of the files being written below a root, making the missing ones, and
// remembers the folders it made: those held nothing before this run, so a file in one of them needs no
// look for an earlier copy. Folders are opened one below the other from the root, so no path the system
// is handed is longer than one name.
class DirMaker {
public:
    // The folder rel below root ("" is root), with its missing parents made (0755); errors read
    // "mkdir DIR: text".
    Result<platform::Folder> open(const platform::Folder &root, const std::string &rel) {
        std::vector<std::string> made;
        auto dir = root.openBelow(rel, true, &made);
        if (!made.empty()) {
            std::lock_guard lock(mu_);
            fresh_.insert(made.begin(), made.end());
        }
        return dir;
    }
    bool fresh(const std::string &dir) const {
        std::lock_guard lock(mu_);
        return fresh_.contains(dir);
    }

private:
    mutable std::mutex mu_;
    std::unordered_set<std::string> fresh_;
};

// The folder part and the name of a "/"-separated relative path ("" for a name alone).
std::pair<std::string, std::string> splitRel(const std::string &rel) {
    size_t slash = rel.rfind('/');
    if (slash == std::string::npos) return {"", rel};
    return {rel.substr(0, slash), rel.substr(slash + 1)};
}

// The "/"-separated path of target below root, for a target joined onto root (in the system's spelling).
std::string relBelow(const std::string &root, const std::string &target) {
    std::string rel;
    for (const std::string &part : splitPath(std::string_view(target).substr(root.size())))
        rel += (rel.empty() ? "" : "/") + part;
    return rel;
}

unsigned copyThreads(const CopyHooks &hooks) {
    if (hooks.workers > 0) return hooks.workers;
    return platform::copyWorkers();
}

// Runs one(i, mover) for the files 0..n-1 on up to `workers` threads, each taking the next file in
// order with a mover of its own. The cancel flag is tested before a file is taken and a file under way
// always finishes. After a failure no further file is started, and the error of the earliest file (in
// order) that failed is the answer; a cancel counts as a failure of the first file not started.
Status forEachFile(size_t n, unsigned workers, const CancelFlag &cancel,
                   const std::function<Status(size_t, DataMover &)> &one) {
    std::mutex mu;
    size_t next = 0;
    std::optional<std::pair<size_t, Error>> failure;
    auto failAt = [&](size_t i, Error e) {  // under mu
        if (!failure || i < failure->first) failure.emplace(i, std::move(e));
    };
    auto work = [&] {
        DataMover mover;
        while (true) {
            size_t i;
            {
                std::lock_guard lock(mu);
                if (failure || next == n) return;
                if (cancel.load() != 0) {
                    failAt(next, fail("cancelled").error());
                    return;
                }
                i = next++;
            }
            if (auto s = one(i, mover); !s) {
                std::lock_guard lock(mu);
                failAt(i, s.error());
                return;
            }
        }
    };
    workers = unsigned(std::min<size_t>(workers, std::max<size_t>(n, 1)));
    std::vector<std::thread> helpers;
    for (unsigned w = 1; w < workers; ++w) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error &) {
            break;  // fewer threads only make the copy slower
        }
    }
    work();
    for (auto &t : helpers)
        t.join();
    if (failure) return std::unexpected(std::move(failure->second));
    return ok();
}

// The size of what is already at name in dir, if it is there.
bool sameSizePresent(const platform::Folder &dir, const std::string &name, uint64_t size) {
    auto st = dir.stat(name);
    return st && st->size == size;
}

// A cancel is looked at before every chunk, so it stops a copy in the middle of a large file too; the
// ".part" file goes with `out`. moved(n) hears of every chunk.
Status moveAll(DataMover &mover, const platform::File &in, platform::PartFile &out, const CancelFlag *cancel,
               const std::function<void(size_t)> &moved = {}) {
    int64_t off = 0;
    while (true) {
        if (cancel && cancel->load() != 0) return fail("cancelled");
        auto n = mover.move(in, off, out.file(), kChunk);
        if (!n) return std::unexpected(n.error().error);
        if (*n == 0) break;
        off += int64_t(*n);
        if (moved) moved(*n);
    }
    return out.commit();
}

Status copyFileWith(DataMover &mover, const std::string &src, const std::string &dest,
                    const CancelFlag *cancel, const std::function<void(size_t)> &moved = {}) {
    auto in = platform::File::openRead(src);
    if (!in) return std::unexpected(in.error());
    auto out = platform::PartFile::create(dest);
    if (!out) return std::unexpected(out.error());
    return moveAll(mover, *in, *out, cancel, moved);
}

struct SourceFile {
    std::string path;
    std::string rel;
    uint64_t size;
};

// Regular files below dir (links to files followed), folders in ascending name order, depth first.
Status walkSource(const std::string &dir, std::vector<SourceFile> &out, uint64_t &total) {
    return platform::walkTree(dir, [&](const platform::TreeEntry &e) -> Result<bool> {
        if (e.info.isDir) return true;
        platform::FileInfo info = e.info;
        if (info.isSymlink) {
            auto target = platform::statPath(e.path);
            if (!target || !target->isRegular) return false;  // a dangling link, or one to a folder
            info = *target;
        }
        if (!info.isRegular) return false;  // devices, pipes and sockets hold no game data (and could block)
        out.push_back({e.path, e.rel, info.size});
        total += info.size;
        return false;
    });
}

// Reads back a file just written (or kept) and hands its digest to hooks.digested. The buffer is the
// thread's own: the copying threads each digest one file at a time.
class Digests {
public:
    explicit Digests(const CopyHooks &hooks) : hooks_(hooks) {}
    bool wanted() const { return bool(hooks_.digested); }

    Status of(const platform::Folder &dir, const std::string &name, const std::string &rel,
              const CancelFlag &cancel) {
        if (!wanted()) return ok();
        thread_local std::vector<char> buf;
        buf.resize(kDigestBuffer);
        auto in = dir.openFile(name);
        if (!in) return fail("cannot read back {}: {}", rel, in.error().message);
        auto d = platform::digestFile(*in, buf, [&](size_t) { return cancel.load() == 0; });
        if (!d) {
            if (cancel.load() != 0) return fail("cancelled");
            return fail("cannot read back {}: {}", rel, d.error().message);
        }
        std::lock_guard lock(mu_);
        hooks_.digested(rel, d->size, d->sha256);
        return ok();
    }

private:
    static constexpr size_t kDigestBuffer = 1 << 20;
    const CopyHooks &hooks_;
    std::mutex mu_;
};

}  // namespace

Result<FreeSpace> freeSpaceFor(const std::string &path) {
    if (path.empty() || path.find('\0') != std::string::npos) return fail("free space: no path");
    std::string p = path;
    while (true) {
        auto r = platform::volumeFreeBytes(p);
        if (r) return FreeSpace{p, *r};
        std::string parent = parentDir(p);
        if (parent == p) return std::unexpected(r.error());
        p = parent;
    }
}

Result<uint64_t> freeBytes(const std::string &path) {
    auto r = freeSpaceFor(path);
    if (!r) return std::unexpected(r.error());
    return r->bytes;
}

Status copyFile(const std::string &src, const std::string &dest) {
    DataMover mover;
    return copyFileWith(mover, src, dest, nullptr);
}

Status checkExtractTarget(const std::string &image, const std::string &dest) {
    // Extracting over the image itself would destroy it.
    if (platform::folderHolds(dest, image))
        return fail("cannot extract {} into {}: the disc image is inside the target folder", image, dest);
    return ok();
}

Status checkCopyTarget(const std::string &src, const std::string &dest) {
    // A target inside the source would be copied into itself again, one level deeper, on every run; a
    // source inside the target would be copied over its own files.
    auto root = platform::statPath(src);
    if (root && root->isDir && platform::folderHolds(src, dest))
        return fail("cannot copy {} into {}: the target folder is inside the folder being copied", src, dest);
    if (platform::folderHolds(dest, src))
        return fail("cannot copy {} into {}: the folder being copied is inside the target folder", src, dest);
    return ok();
}

Status ExtractISO(const std::string &image, const std::string &dest, const CancelFlag &cancel,
                  const ProgressFn &progress, const CopyHooks &hooks) {
    if (auto s = checkExtractTarget(image, dest); !s) return s;
    auto iso = OpenXISO(image);
    if (!iso) return std::unexpected(iso.error());
    iso->f.adviseSequential();

    std::vector<XEntry> files;
    uint64_t total = 0;
    auto walked = iso->walk([&](const std::string &p, uint32_t sec, uint32_t size, bool dir) -> Status {
        if (dir || skipDisc(p)) return ok();
        files.push_back({p, sec, size, false});
        total += size;
        return ok();
    });
    if (!walked) return walked;

    if (auto avail = askFree(hooks, parentDir(dest)); avail && *avail < total + kExtractMargin)
        return fail("not enough free space: need {}, {} available on that drive",
                    gigabytes(total + kExtractMargin), gigabytes(*avail));
    const std::string root = cleanPath(dest);
    if (auto s = platform::createDirs(root); !s) return fail("cannot create {}: {}", dest, s.error().message);
    auto rootDir = platform::Folder::open(root);
    if (!rootDir) return fail("cannot create {}: {}", dest, rootDir.error().message);
    DirMaker dirs;

    const std::string stage = "Extracting game files";
    Reporter reporter(progress, hooks);
    Digests digests(hooks);
    std::atomic<uint64_t> done{0};
    auto extractOne = [&](size_t i, DataMover &mover) -> Status {
        const XEntry &e = files[i];
        // Names with separators, "." or ".." are never reported by the walk; the check keeps it so.
        const std::string target = joinPath(root, e.Path);
        if (!isWithin(root, target) || target == root)
            return fail("unsafe path in the disc image: {}", quote(e.Path));
        const std::string rel = relBelow(root, target);
        auto [folder, name] = splitRel(rel);
        auto dir = dirs.open(*rootDir, folder);
        if (!dir) return std::unexpected(dir.error());
        if (!dirs.fresh(dir->path()) && sameSizePresent(*dir, name, e.Size)) {
            done += e.Size;
            return digests.of(*dir, name, rel, cancel);
        }
        auto stream = iso->Reader(e);
        if (!stream) return std::unexpected(stream.error());
        auto out = platform::PartFile::createIn(*dir, name);
        if (!out) return fail("cannot write {}: {}", target, out.error().message);
        while (stream->remaining() > 0) {
            // Looked at before every chunk: a cancel stops inside a large file too, its ".part" removed.
            if (cancel.load() != 0) return fail("cancelled");
            auto n = mover.move(stream->file(), stream->offset(), out->file(),
                                size_t(std::min<uint64_t>(kChunk, stream->remaining())));
            if (!n) {
                if (n.error().write) return fail("write failed (disk full?): {}", n.error().error.message);
                return fail("read failed at {} (damaged ISO?): {}", e.Path, n.error().error.message);
            }
            if (*n == 0)
                return fail("read failed at {} (damaged ISO?): {}", e.Path, stream->endOfImage().message);
            stream->advance(*n);
            done += *n;
            reporter.maybe([&] {  // read under the reporter's lock, so the percent never goes back
                const uint64_t d = done.load();
                return progressOf(stage, fmt::format("{} / {}  {}", i + 1, files.size(), e.Path),
                                  double(d) * 100 / double(total), d, total);
            });
        }
        if (auto s = out->commit(); !s) return s;
        return digests.of(*dir, name, rel, cancel);
    };
    if (auto s = forEachFile(files.size(), copyThreads(hooks), cancel, extractOne); !s) return s;
    reporter.always(
        progressOf(stage, fmt::format("{} files, {}", files.size(), gigabytes(total)), 100, total, total));
    return ok();
}

Status copyTree(const std::string &src, const std::string &dest, const CancelFlag &cancel,
                const ProgressFn &progress, const CopyHooks &hooks) {
    std::vector<SourceFile> files;
    uint64_t total = 0;
    auto root = platform::statPath(src);
    if (!root) return std::unexpected(root.error());
    if (auto s = checkCopyTarget(src, dest); !s) return s;
    if (root->isDir) {
        if (auto s = walkSource(src, files, total); !s) return s;
    } else if (root->isRegular) {
        files.push_back({src, ".", root->size});
        total = root->size;
    }

    if (auto avail = askFree(hooks, parentDir(dest)); avail && *avail < total)
        return fail("not enough free space: need {}", gigabytes(total));

    Reporter reporter(progress, hooks);
    DirMaker dirs;
    // Both trees are reached from their tops one folder at a time, so a file deeper than the system
    // takes a whole path is copied too. The target is made with the first file, so a source of empty
    // folders makes nothing.
    std::optional<platform::Folder> srcDir, destDir;
    if (root->isDir) {
        auto opened = platform::Folder::open(src);
        if (!opened) return std::unexpected(opened.error());
        srcDir = std::move(*opened);
    }
    std::mutex destMu;
    auto destRoot = [&]() -> Result<const platform::Folder *> {
        std::lock_guard lock(destMu);
        if (!destDir) {
            if (auto s = platform::createDirs(dest); !s) return std::unexpected(s.error());
            auto opened = platform::Folder::open(dest);
            if (!opened) return std::unexpected(opened.error());
            destDir = std::move(*opened);
        }
        return &*destDir;
    };
    std::atomic<uint64_t> done{0};
    const double whole = total < 2 ? 1.0 : double(total);
    Digests digests(hooks);
    return forEachFile(files.size(), copyThreads(hooks), cancel, [&](size_t i, DataMover &mover) -> Status {
        const SourceFile &f = files[i];
        auto report = [&] {
            reporter.maybe([&] {
                const uint64_t d = done.load();
                return progressOf("Copying game files",
                                  fmt::format("{} / {}  {}", i + 1, files.size(), f.rel),
                                  double(d) * 100 / whole, d, total);
            });
        };
        // Bytes count as they move, so a large file shows its progress; a file that turns out to hold
        // more or less than the walk saw counts as the walk saw it.
        uint64_t moved = 0;
        auto count = [&](size_t n) {
            uint64_t add = std::min<uint64_t>(n, f.size - std::min(f.size, moved));
            moved += add;
            done += add;
            if (moved < f.size) report();
        };
        Status s = ok();
        if (!srcDir) {  // a single file, copied to dest itself
            if (auto st = platform::statPath(dest); st && st->size == f.size) {
                done += f.size;
                return ok();
            }
            (void)platform::createDirs(parentDir(dest));  // a failure shows in the copy
            s = copyFileWith(mover, f.path, dest, &cancel, count);
        } else {
            auto [folder, name] = splitRel(f.rel);
            auto top = destRoot();
            if (!top) return std::unexpected(top.error());
            auto dir = dirs.open(**top, folder);
            if (!dir) return std::unexpected(dir.error());
            if (!dirs.fresh(dir->path()) && sameSizePresent(*dir, name, f.size)) {
                done += f.size;
                return digests.of(*dir, name, f.rel, cancel);
            }
            auto from = srcDir->openBelow(folder);
            if (!from) return std::unexpected(from.error());
            auto in = from->openFile(name);
            if (!in) return std::unexpected(in.error());
            auto out = platform::PartFile::createIn(*dir, name);
            if (!out) return std::unexpected(out.error());
            s = moveAll(mover, *in, *out, &cancel, count);
            if (s) s = digests.of(*dir, name, f.rel, cancel);
        }
        if (!s) return s;
        done += f.size - moved;
        report();
        return ok();
    });
}
