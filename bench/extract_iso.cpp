// Extraction against `cp`: ExtractISO of a ~1 GiB image (20 large and 2,000 small files of non-zero data)
// and `cp` of one file of the same byte count, on the same file system, run alternately; prints the
// median times, their ratio (target <= 1.10) and our peak resident memory (target < 32 MiB). For
// context it also times `cp -r` of the same 2,020 files as a folder (what creating that many files costs
// on this file system) and the extraction with the copy pinned to the read/write buffer (what the
// kernel copy gains), and the extraction that also digests every file for the install's record of the
// game files (target <= 1.10 of the plain extraction), both also with the image's pages dropped from the
// page cache before each run (read from the disk, as a player's install reads it). The image, the
// reference file and the folder are cached under build/bench-cache/.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/paths.h"
#include "disc/copy_engine.h"
#include "measure.h"
#include "platform/platform.h"
#include "support/xiso_builder.h"

namespace {

constexpr uint64_t MiB = 1 << 20;
constexpr int kPairs = 11;

// The image's files and their total.
XisoBuilder benchImage(uint64_t &total) {
    XisoBuilder b(0xFD90000);
    total = addExtractionBenchFiles(b);
    return b;
}

std::string cacheDir() {
    // MRF_LAUNCHER_EXE is build/<preset>/mrf-launcher.
    return joinPath(parentDir(parentDir(MRF_LAUNCHER_EXE)), "bench-cache");
}

void writeReference(const std::string &path, uint64_t size) {
    auto f = platform::File::create(path);
    if (!f) throw std::runtime_error(f.error().message);
    std::vector<char> buf(4 * MiB);
    for (uint64_t off = 0; off < size; off += buf.size()) {
        size_t n = size_t(std::min<uint64_t>(buf.size(), size - off));
        fillGenerated(777, off, buf.data(), n);
        if (auto w = f->writeAll(std::string_view(buf.data(), n)); !w)
            throw std::runtime_error(w.error().message);
    }
    if (auto c = f->close(); !c) throw std::runtime_error(c.error().message);
}

// A child that must succeed.
bench::Run runChild(const std::vector<std::string> &args) {
    bench::Run r = bench::runChild(args);
    if (r.code != 0) throw std::runtime_error("failed: " + args[0] + " " + args[1]);
    return r;
}

// Drops the image's pages from the page cache, so that the next extraction reads it from the disk, as a
// player's install of an image that has not just been read does.
void evict(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("open " + path);
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

void clean(const std::string &path) {
    (void)platform::removeAll(path);
    ::sync();  // every run starts with no dirty data of the one before
}

// The child: one extraction, nothing else; with `record`, every file is digested as the install does
// for its record of the game files.
int extractChild(const std::string &image, const std::string &dest, bool buffered, bool record) {
    if (buffered) platform::setCopyMethod(platform::CopyMethod::Buffered);
    CancelFlag cancel{0};
    CopyHooks hooks;
    size_t digested = 0;
    if (record) hooks.digested = [&](const std::string &, uint64_t, const std::string &) { ++digested; };
    auto r = ExtractISO(
        image, dest, cancel, [](const Progress &) {}, hooks);
    if (!r) {
        fmt::print(stderr, "{}\n", r.error().message);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 &&
        (std::strcmp(argv[1], "--extract") == 0 || std::strcmp(argv[1], "--extract-buffered") == 0 ||
         std::strcmp(argv[1], "--extract-recorded") == 0))
        return extractChild(argv[2], argv[3], std::strcmp(argv[1], "--extract-buffered") == 0,
                            std::strcmp(argv[1], "--extract-recorded") == 0);

    const std::string self = platform::selfExePath().value();
    const std::string dir = cacheDir();
    if (auto s = platform::createDirs(dir); !s) {
        fmt::print(stderr, "{}\n", s.error().message);
        return 1;
    }
    uint64_t total = 0;
    XisoBuilder b = benchImage(total);
    const std::string image = joinPath(dir, "extract-1g.iso"), ref = joinPath(dir, "extract-1g.ref");
    const std::string stamp = joinPath(dir, "extract-1g.stamp");
    const std::string want = fmt::format("v1 {} {}\n", b.imageSize(), total);
    if (auto have = platform::readFile(stamp);
        !have || *have != want || !platform::pathExists(image) || !platform::pathExists(ref)) {
        fmt::print("building the cached image and reference file ({} bytes of files) ...\n", total);
        b.write(image);
        writeReference(ref, total);
        (void)platform::writeFileAtomic(stamp, want);
    }
    const std::string tree = joinPath(dir, "extract-1g.tree");
    if (!platform::pathExists(joinPath(tree, "marrowfall"))) {
        (void)platform::removeAll(tree);
        runChild({self, "--extract", image, tree});
    }
    const std::string outOurs = joinPath(dir, "out-extract"), outCp = joinPath(dir, "out-cp.bin"),
                      outTree = joinPath(dir, "out-cp-r");

    std::vector<double> ours, cp, cpr, buffered, recorded, coldOurs, coldRecorded;
    long rss = 0, rssBuffered = 0, rssRecorded = 0;
    for (int i = -1; i < kPairs; ++i) {  // round -1 warms the page cache and is not counted
        clean(outOurs);
        bench::Run a = runChild({self, "--extract", image, outOurs});
        clean(outOurs);
        bench::Run c = runChild({"/bin/cp", ref, outCp});
        clean(outCp);
        bench::Run r = runChild({"/bin/cp", "-r", tree, outTree});
        clean(outTree);
        bench::Run d = runChild({self, "--extract-buffered", image, outOurs});
        clean(outOurs);
        bench::Run e = runChild({self, "--extract-recorded", image, outOurs});
        clean(outOurs);
        // The same two with the image read from the disk.
        evict(image);
        bench::Run f = runChild({self, "--extract", image, outOurs});
        clean(outOurs);
        evict(image);
        bench::Run g = runChild({self, "--extract-recorded", image, outOurs});
        clean(outOurs);
        if (i < 0) continue;
        coldOurs.push_back(f.seconds);
        coldRecorded.push_back(g.seconds);
        recorded.push_back(e.seconds);
        rssRecorded = std::max(rssRecorded, e.maxRssKiB);
        ours.push_back(a.seconds);
        cp.push_back(c.seconds);
        cpr.push_back(r.seconds);
        buffered.push_back(d.seconds);
        rss = std::max(rss, a.maxRssKiB);
        rssBuffered = std::max(rssBuffered, d.maxRssKiB);
    }
    const double mo = bench::median(ours), mc = bench::median(cp), mr = bench::median(cpr),
                 mb = bench::median(buffered), me = bench::median(recorded);
    fmt::print("extract {:.2f} GiB ({} large + {} small files), {} alternating rounds, medians:\n",
               double(total) / double(1ull << 30), kBenchLargeFiles, kBenchSmallFiles, kPairs);
    fmt::print("  cp of one file of the same size  {:.3f} s\n", mc);
    fmt::print("  cp -r of the same files          {:.3f} s   ({:.2f}x cp)\n", mr, mr / mc);
    fmt::print(
        "  ExtractISO                       {:.3f} s   {:.2f}x cp (target <= 1.10), {:.2f}x cp -r; "
        "peak RSS {:.1f} MiB (target < 32)\n",
        mo, mo / mc, mo / mr, rss / 1024.0);
    fmt::print("  ExtractISO through the buffer    {:.3f} s   {:.2f}x cp; peak RSS {:.1f} MiB\n", mb, mb / mc,
               rssBuffered / 1024.0);
    fmt::print(
        "  ExtractISO with the record       {:.3f} s   {:.2f}x ExtractISO (target <= 1.10); peak RSS {:.1f} "
        "MiB\n",
        me, me / mo, rssRecorded / 1024.0);
    const double co = bench::median(coldOurs), cr = bench::median(coldRecorded);
    fmt::print("  with the image read from the disk (its pages dropped from the cache before each run):\n");
    fmt::print("  ExtractISO                       {:.3f} s\n", co);
    fmt::print("  ExtractISO with the record       {:.3f} s   {:.2f}x ExtractISO (target <= 1.10)\n", cr,
               cr / co);
    return 0;
}
