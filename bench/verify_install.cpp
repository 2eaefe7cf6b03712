// Verify against sha256sum: VerifyInstall of an install holding the extraction benchmark's ~1 GiB of game
// files (20 large and 2,000 small files) against Debian's sha256sum over the same files, run alternately
// with the files in the page cache; prints the median times and rates. Verify reads up to four files at
// once; sha256sum reads one after the other. The install is kept under build/bench-cache/.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/paths.h"
#include "core/verify.h"
#include "disc/copy_engine.h"
#include "measure.h"
#include "platform/platform.h"
#include "support/xiso_builder.h"

namespace {

constexpr int kRounds = 7;

std::string cacheDir() {
    return joinPath(parentDir(parentDir(MRF_LAUNCHER_EXE)), "bench-cache");
}

int verifyChild(const std::string &install) {
    CancelFlag cancel{0};
    auto r = VerifyInstall({install, "", 0}, cancel, {});
    if (!r || !r->intact()) {
        fmt::print(stderr, "{}\n", r ? "not intact" : r.error().message);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--verify") == 0) return verifyChild(argv[2]);

    const std::string self = platform::selfExePath().value();
    const std::string dir = cacheDir();
    const std::string image = joinPath(dir, "verify-1g.iso"), install = joinPath(dir, "verify-install");
    if (!platform::pathExists(joinPath(install, "gamefiles.json"))) {
        fmt::print("building the image and installing it with its record ...\n");
        (void)platform::createDirs(dir);
        (void)platform::removeAll(install);
        XisoBuilder b = gameImage(0xFD90000);
        addExtractionBenchFiles(b);
        b.write(image);
        CancelFlag cancel{0};
        if (auto s = ExtractISO(image, joinPath(install, "game"), cancel, {}); !s) {
            fmt::print(stderr, "{}\n", s.error().message);
            return 1;
        }
        auto r = VerifyInstall({install, image, 0}, cancel, {});  // makes the record from the image
        if (!r) {
            fmt::print(stderr, "{}\n", r.error().message);
            return 1;
        }
        (void)platform::removeAll(image);
    }
    // sha256sum over the same files, one after the other, as a shell script would check them.
    const std::string script =
        fmt::format("cd '{}' && find game -type f -print0 | xargs -0 sha256sum >/dev/null", install);

    std::vector<double> ours, theirs;
    uint64_t bytes = platform::treeBytes(joinPath(install, "game"));
    for (int i = -1; i < kRounds; ++i) {  // round -1 warms the page cache and is not counted
        bench::Run a = bench::runChild({self, "--verify", install});
        bench::Run b = bench::runChild({"/bin/sh", "-c", script});
        if (a.code != 0 || b.code != 0) {
            fmt::print(stderr, "a run failed\n");
            return 1;
        }
        if (i < 0) continue;
        ours.push_back(a.seconds);
        theirs.push_back(b.seconds);
    }
    const double mo = bench::median(ours), mt = bench::median(theirs);
    const double gib = double(bytes) / double(1ull << 30);
    fmt::print("verify {:.2f} GiB of game files, {} alternating rounds, medians:\n", gib, kRounds);
    fmt::print("  sha256sum, one file after the other  {:.3f} s  {:.0f} MiB/s\n", mt, gib * 1024 / mt);
    fmt::print("  VerifyInstall                        {:.3f} s  {:.0f} MiB/s  ({:.2f}x sha256sum's rate)\n",
               mo, gib * 1024 / mo, mt / mo);
    return 0;
}
