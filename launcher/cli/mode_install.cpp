#include <fmt/format.h>

#include "cli/cli.h"

int runInstallMode(const std::vector<std::string> &) {
    fmt::print("FAILED: not available yet\n");
    return 1;
}
