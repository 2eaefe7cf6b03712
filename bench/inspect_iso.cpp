// Time of `mrf-launcher --inspect-iso` on an image of 20,000 files in 1,000 folders (plus the game's
// required files), the whole process measured from start to exit.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "support/testutil.h"
#include "support/xiso_builder.h"

int main() {
    TempDir t;
    std::string img = t / "many-files.iso";
    XisoBuilder b = gameImage(0xFD90000);
    addManyFiles(b);
    b.write(img);

    const int runs = 21;
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        RunResult r = runProgram(MRF_LAUNCHER_EXE, {"--inspect-iso", img});
        auto t1 = std::chrono::steady_clock::now();
        if (r.code != 0 || r.out.find("\"files\": 20006") == std::string::npos) {
            fmt::print(stderr, "inspect-iso failed ({}): {}{}\n", r.code, r.out, r.err);
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    fmt::print(
        "inspect-iso, 20,006 files in 1,000 folders: median {:.1f} ms (target <= 50), min {:.1f} ms, max "
        "{:.1f} ms ({} "
        "runs)\n",
        ms[ms.size() / 2], ms.front(), ms.back(), runs);
    return 0;
}
