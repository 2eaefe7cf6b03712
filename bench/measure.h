// What the benchmarks share: a program run as a child, timed from fork to exit with its peak memory from
// wait4, and the median of a series.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

struct Run {
    double seconds = 0;
    long maxRssKiB = 0;
    int code = -1;  // the exit code, or -1 when it did not exit
};

// Runs args[0] with args (no shell); quiet sends its standard output and error to /dev/null.
inline Run runChild(const std::vector<std::string> &args, bool quiet = false) {
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        if (quiet) {
            if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr))
                std::_Exit(126);
        }
        ::execv(argv[0], argv.data());
        std::_Exit(127);
    }
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    auto t1 = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(t1 - t0).count(), ru.ru_maxrss,
            WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace bench
