// The output of the command-line modes that keep a log: each line goes to standard output with a line
// feed, flushed at once, and, when there is a log, to the log with a carriage return and a line feed.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

class ModeOutput {
public:
    // An empty logPath means no log; a log that cannot be created is silently left out (the mode runs
    // all the same).
    explicit ModeOutput(const std::string &logPath = {});

    void line(std::string_view text);

private:
    platform::File log_;
};
