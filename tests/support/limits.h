// Process limits for tests that need a write to fail even when running as root.
#pragma once

#include <cstdint>

// While it lives, writing a file past `bytes` fails with EFBIG ("File too large") instead of raising
// SIGXFSZ. Only where the system has such a limit (supported(): Linux); elsewhere constructing one throws.
class FileSizeLimit {
public:
    static bool supported();
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    uint64_t savedSoft_ = 0, savedHard_ = 0;
    void (*oldHandler_)(int) = nullptr;
};
