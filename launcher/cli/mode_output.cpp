/*
 * Decides once, at construction, whether a log is open; line() then tests that on each call and
 * ignores failed log writes.
 */
#include "cli/mode_output.h"

#include <cstdio>

#include <fmt/format.h>

ModeOutput::ModeOutput(const std::string &logPath) {
    if (logPath.empty()) return;
    if (auto f = platform::File::create(logPath)) log_ = std::move(*f);
}

void ModeOutput::line(std::string_view text) {
    fmt::print("{}\n", text);
    std::fflush(stdout);
    if (log_.isOpen()) (void)log_.writeAll(fmt::format("{}\r\n", text));
}
