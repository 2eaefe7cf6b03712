// Which mod wins each file, at the size of a large mod library: 200 enabled mods of 10,000 files each
// (2,000,000 paths, a tenth of each mod's files also held by other mods, spelt in another letter case),
// the counts for every mod and the shared files of one, each the median of three runs, with the peak
// memory of a process that does only the counting.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "mods/overlaps.h"

namespace {

std::vector<ModFiles> library(int modCount, int filesEach) {
    std::vector<ModFiles> mods(modCount);
    for (int m = 0; m < modCount; ++m) {
        mods[m].Name = "Mod " + std::to_string(m);
        mods[m].Files.reserve(filesEach);
        for (int f = 0; f < filesEach; ++f) {
            // Every tenth file is one of 1,000 paths that many mods replace (textures everybody touches).
            if (f % 10 == 0)
                mods[m].Files.push_back((m % 2 ? "Materials/Shared/Texture_" : "materials/shared/texture_") +
                                        std::to_string((f / 10 + m) % 1000) + ".vtf");
            else
                mods[m].Files.push_back("materials/mod" + std::to_string(m) + "/set" +
                                        std::to_string(f / 100) + "/texture_" + std::to_string(f) + ".vtf");
        }
    }
    return mods;
}

double median(const std::function<void()> &run) {
    std::vector<double> t;
    for (int i = 0; i < 3; ++i) {
        auto start = std::chrono::steady_clock::now();
        run();
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    return t[1];
}

}  // namespace

int main() {
    const std::vector<ModFiles> mods = library(200, 10000);
    size_t files = 0;
    for (const ModFiles &m : mods)
        files += m.Files.size();

    int64_t overridden = 0;
    double counting = median([&] {
        overridden = 0;
        for (const ModOverlap &o : modOverlaps(mods))
            overridden += o.Overridden;
    });
    size_t shared = 0;
    double listing = median([&] { shared = sharedFiles(mods, "Mod 100").size(); });

    // The peak memory of the counting alone: a child that builds the same lists, then counts.
    std::fflush(nullptr);
    rusage before{};
    pid_t pid = fork();
    if (pid == 0) {
        auto own = library(200, 10000);
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        long listsKiB = u.ru_maxrss;
        (void)modOverlaps(own);
        getrusage(RUSAGE_SELF, &u);
        std::printf("peak memory: lists %ld MB, counting adds %ld MB\n", listsKiB / 1024,
                    (u.ru_maxrss - listsKiB) / 1024);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    wait4(pid, &status, 0, &before);

    std::printf(
        "%zu mods, %zu files: counting %.3f s (%zu files overridden), shared files of one mod %.3f s "
        "(%zu files)\n",
        mods.size(), files, counting, size_t(overridden), listing, shared);
    return 0;
}
