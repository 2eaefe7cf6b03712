// What players wait on when they add a mod: unpacking a VPK set and converting a folder of PC textures,
// side by side with cp copying the same bytes (median of three runs), and the peak memory of a process
// that does only the operation (its buffers are bounded by the largest file, not the archive).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "mods/vpk.h"
#include "mods/vtf360.h"
#include "platform/platform.h"
#include "support/testutil.h"
#include "support/vpk_builder.h"
#include "support/vtf_builder.h"

namespace {

long lastPeakMB = 0;

// Runs fn in a child process; its peak resident memory goes to lastPeakMB.
void inChild(const std::function<void()> &fn) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        fn();
        _exit(0);
    }
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    lastPeakMB = u.ru_maxrss / 1024;
}

double medianSeconds(const std::function<void()> &setup, const std::function<void()> &run) {
    std::vector<double> t;
    for (int i = 0; i < 3; ++i) {
        setup();
        auto start = std::chrono::steady_clock::now();
        inChild(run);
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    return t[1];
}

void cp(const std::string &from, const std::string &to) {
    auto r = runProgram("/bin/cp", {"-r", from, to});
    if (r.code != 0) std::fprintf(stderr, "cp failed: %s\n", r.err.c_str());
}

void report(const char *what, double mb, double ours, long oursPeakMB, double theirs) {
    std::printf("%-34s %5.0f MB  ours/cp time %.2f  (ours %.3f s, cp %.3f s)  ours peak RSS %ld MB\n", what,
                mb, ours / theirs, ours, theirs, oursPeakMB);
}

}  // namespace

int main() {
    TempDir t;

    // A VPK set of 2,000 files of 128 KiB spread over four parts, with preload bytes on each.
    {
        {
            VpkBuilder b;
            std::string data(128 << 10, 'v');
            for (int i = 0; i < 2000; ++i)
                b.add("vtf", "materials/set" + std::to_string(i % 20), "file" + std::to_string(i), data,
                      "pre", uint16_t(i % 4));
            b.write(t / "src/pak01_dir.vpk");
        }  // the fixture's memory is released before measuring
        double mb = 2000.0 * (128 << 10) / (1 << 20);
        double ours = medianSeconds(
            [&] {
                platform::removeAll(t / "mod");
                platform::createDirs(t / "mod");
            },
            [&] {
                if (auto n = ExtractVPK(t / "src/pak01_dir.vpk", t / "mod"); !n)
                    std::fprintf(stderr, "%s\n", n.error().message.c_str());
            });
        long peak = lastPeakMB;
        double theirs =
            medianSeconds([&] { platform::removeAll(t / "copy"); }, [&] { cp(t / "src", t / "copy"); });
        report("ExtractVPK, 2000 files in 4 parts", mb, ours, peak, theirs);
        platform::removeAll(t / "src");
        platform::removeAll(t / "mod");
        platform::removeAll(t / "copy");
    }

    // A mod of 200 PC textures, 512x512 DXT5 with ten mip levels.
    {
        VtfSpec s;
        s.width = s.height = 512;
        s.format = 15;
        s.mips = 10;
        s.image = byteRamp(349552);
        std::string tex = buildVtf(s);
        for (int i = 0; i < 200; ++i)
            writeText(t / ("src/materials/tex" + std::to_string(i) + ".vtf"), tex);
        double mb = 200.0 * tex.size() / (1 << 20);
        double ours = medianSeconds(
            [&] {
                platform::removeAll(t / "mod");
                cp(t / "src", t / "mod");
            },
            [&] {
                if (auto r = ConvertModAssets(t / "mod"); !r)
                    std::fprintf(stderr, "%s\n", r.error().message.c_str());
            });
        long peak = lastPeakMB;
        double theirs =
            medianSeconds([&] { platform::removeAll(t / "copy"); }, [&] { cp(t / "src", t / "copy"); });
        report("ConvertModAssets, 200 DXT5 512x512", mb, ours, peak, theirs);
    }
    return 0;
}
