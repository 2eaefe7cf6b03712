// The --inspect-iso mode: checks a disc image and prints "OK" with its description, or "INVALID: reason".
#include <cstdio>

#include "base/json.h"
#include "cli/cli.h"
#include "disc/identify.h"
#include "platform/platform.h"

int runInspectIsoMode(const std::vector<std::string> &args) {
    auto info = InspectISO(args[1]);
    std::string report;
    if (info) {
        // Invalid UTF-8 in the path is shown as U+FFFD rather than failing the report.
        report = "OK\n" + isoInfoJson(*info).dump(2, ' ', false, ojson::error_handler_t::replace) + "\n";
    } else {
        report = "INVALID: " + info.error().message + "\n";
    }
    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fflush(stdout);

    // The report file is a convenience: a failure to write it changes nothing. One that names the image
    // itself (the same path typed twice, or another spelling of it) is not written: that would truncate it.
    if (args.size() >= 3 && !platform::sameFile(args[1], args[2])) {
        if (auto f = platform::File::createReport(args[2])) {
            (void)f->writeAll(report);
            (void)f->close();
        }
    }
    return info ? 0 : 1;
}
