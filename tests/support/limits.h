// Process limits for tests that need a write to fail even when running as root.
#pragma once

#include <sys/resource.h>

// While it lives, writing a file past `bytes` fails with EFBIG ("File too large") instead of raising
// SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
};
