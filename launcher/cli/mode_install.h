// The output of the --install mode: each line goes to standard output with a line feed and, when there
// is a log, to the log with a carriage return and a line feed. Progress reports print one line per stage
// and tens step of percent.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/progress.h"
#include "cli/mode_output.h"

class InstallOutput {
public:
    // logPath may be null; a log that cannot be created is silently left out.
    explicit InstallOutput(const std::string *logPath);
    // For tests: every line goes to sink instead of the console and the log.
    explicit InstallOutput(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {}

    void line(std::string_view text);
    // The ProgressFn of every step: prints "[%3.0f%%] %s  %s" when the stage or the tens of percent
    // differ from the last printed report.
    void progress(const Progress &p);

private:
    std::function<void(std::string_view)> sink_;
    ModeOutput console_;
    std::string lastKey_;
};
