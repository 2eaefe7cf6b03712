// The command-line modes without the window's libraries: the start-up of a mode (its usage line, from
// `mrf-launcher --inspect-iso` without arguments) side by side with bench/floor/cli_floor.cpp, a minimal
// program linking the same non-window libraries, in alternating rounds (target: the launcher's median at
// most 1.5 times the floor's); the peak memory of both; and the peak memory of `--install` from an image
// of 1 GiB (target: at most 16 MiB). Children are timed from fork to exit and measured with wait4.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "measure.h"
#include "platform/platform.h"
#include "support/testutil.h"
#include "support/xiso_builder.h"

int main() {
    const std::string launcher = MRF_LAUNCHER_EXE, floor = MRF_CLI_FLOOR_EXE;
    const int rounds = 41;
    std::vector<double> ours, base;
    long oursRss = 0, baseRss = 0;
    for (int i = -2; i < rounds; ++i) {  // two warm-up rounds, not counted
        bench::Run a = bench::runChild({launcher, "--inspect-iso"}, true);
        bench::Run b = bench::runChild({floor}, true);
        if (a.code != 2 || b.code != 2) {
            fmt::print(stderr, "usage lines failed: launcher {}, floor {}\n", a.code, b.code);
            return 1;
        }
        if (i < 0) continue;
        ours.push_back(a.seconds * 1000);
        base.push_back(b.seconds * 1000);
        oursRss = std::max(oursRss, a.maxRssKiB);
        baseRss = std::max(baseRss, b.maxRssKiB);
    }
    const double mo = bench::median(ours), mb = bench::median(base);
    fmt::print("usage line, {} alternating rounds, medians:\n", rounds);
    fmt::print("  floor (libcurl, libzip, OpenSSL, fmt)  {:.2f} ms, peak RSS {:.1f} MiB\n", mb,
               baseRss / 1024.0);
    fmt::print(
        "  mrf-launcher --inspect-iso             {:.2f} ms, peak RSS {:.1f} MiB, {:.2f}x the floor "
        "(target <= 1.5)\n",
        mo, oursRss / 1024.0, mo / mb);

    // --install from a 1 GiB image: the big file is a hole in the image, so the image costs no disk.
    TempDir t;
    const std::string image = t / "game-1g.iso";
    gameImage().hole("marrowfall/pak01_000.vpk", 1ull << 30).write(image);
    long installRss = 0;
    std::vector<double> installMs;
    for (int i = 0; i < 3; ++i) {
        const std::string target = t / fmt::format("install{}", i);
        bench::Run r = bench::runChild({launcher, "--install", image, target, "skip"}, true);
        if (r.code != 0) {
            fmt::print(stderr, "--install failed with exit code {}\n", r.code);
            return 1;
        }
        installRss = std::max(installRss, r.maxRssKiB);
        installMs.push_back(r.seconds * 1000);
        (void)platform::removeAll(target);
    }
    fmt::print("--install from a 1 GiB image: median {:.0f} ms, peak RSS {:.1f} MiB (target <= 16)\n",
               bench::median(installMs), installRss / 1024.0);
    return 0;
}
