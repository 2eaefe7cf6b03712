/*
 * Lowers the soft file size limit of the whole process for the object's lifetime, then puts back
 * the saved limit and signal handler.
 */
#include "support/limits.h"

#include <sys/resource.h>

#include <csignal>

bool FileSizeLimit::supported() {
    return true;
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    savedSoft_ = saved.rlim_cur;
    savedHard_ = saved.rlim_max;
    rlimit lim = saved;
    // The hard limit stays as it was, because an unprivileged process can raise its soft limit
    // again only up to the hard one.
    lim.rlim_cur = rlim_t(bytes);
    setrlimit(RLIMIT_FSIZE, &lim);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit saved{rlim_t(savedSoft_), rlim_t(savedHard_)};
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler_);
}
