// Reads a shortcuts file with a reader nobody here wrote: Debian's python3-vdf (binary mode), through
// the system's Python. Each entry becomes one line, "KEY " and the entry as JSON in the file's field
// order (the app ID as the unsigned number Steam means), then "id from Exe and AppName: N", the app ID
// Python's zlib computes from the entry's own fields.
#pragma once

#include <optional>
#include <string>

// Whether python3-vdf can be used here; why not goes to *why.
bool pythonVdfAvailable(std::string *why);
// The lines above, or the reader's failure as "error: ..." text.
std::string readWithPythonVdf(const std::string &path);

// In a test body: without python3-vdf the test is skipped, except when the environment variable CI is
// set, where it fails (scripts/install-deps.sh test installs it).
#define MRF_NEED_PYTHON_VDF()                                                      \
    do {                                                                           \
        std::string why_;                                                          \
        if (!pythonVdfAvailable(&why_)) {                                          \
            if (std::getenv("CI")) FAIL() << "CI is set and " << why_;             \
            GTEST_SKIP() << why_ << " (scripts/install-deps.sh test installs it)"; \
        }                                                                          \
    } while (0)
