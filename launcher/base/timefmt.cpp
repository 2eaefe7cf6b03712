#include "base/timefmt.h"

#include <cstdlib>

#include <fmt/format.h>

static std::string format(const std::tm &tm, long offsetSeconds) {
    std::string s = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (offsetSeconds == 0) return s + "Z";
    long a = std::labs(offsetSeconds) / 60;
    return s + fmt::format("{}{:02}:{:02}", offsetSeconds < 0 ? '-' : '+', a / 60, a % 60);
}

std::string rfc3339Utc(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    return format(tm, 0);
}

std::string rfc3339Local(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return format(tm, tm.tm_gmtoff);
}
