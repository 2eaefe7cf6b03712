// Checking an error message whose end is the operating system's text.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "support/testutil.h"

// Whether message reads "<what>: <the system's text for fault>". Where the system's text is fixed
// (Linux: the C library's), it is compared whole; elsewhere (Windows: its message table, by language and
// release) a text of the system's own must follow: present, one line, and never a bare number
// ("system error 336").
inline ::testing::AssertionResult systemMessage(const std::string &message, const std::string &what,
                                                SystemFault fault) {
    const std::string text = systemFaultText(fault);
    if (!text.empty()) {
        if (message == what + ": " + text) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "got \"" << message << "\", want \"" << what << ": " << text << "\"";
    }
    const std::string start = what + ": ";
    if (!message.starts_with(start))
        return ::testing::AssertionFailure()
               << "got \"" << message << "\", want it to start \"" << start << "\"";
    const std::string rest = message.substr(start.size());
    if (rest.empty() || rest.find('\n') != std::string::npos || rest.starts_with("system error"))
        return ::testing::AssertionFailure() << "no text of the system's own in \"" << message << "\"";
    return ::testing::AssertionSuccess();
}
