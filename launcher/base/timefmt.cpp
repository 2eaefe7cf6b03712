/*
 * Breaks a time_t into calendar fields, in UTC or local time, and prints both through one
 * formatter. The local offset comes from turning both sets of fields back into seconds and
 * subtracting.
 */
#include "base/timefmt.h"

#include <cstdlib>

#include <fmt/format.h>

static std::string format(const std::tm &tm, long offsetSeconds) {
    std::string s = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (offsetSeconds == 0) return s + "Z";
    // Whole minutes without the sign, which is printed apart: -12600 seconds gives 210, so
    // "-03:30".
    long a = std::labs(offsetSeconds) / 60;
    return s + fmt::format("{}{:02}:{:02}", offsetSeconds < 0 ? '-' : '+', a / 60, a % 60);
}

std::string rfc3339Utc(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    return format(tm, 0);
}

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long daysFromCivil(long y, long m, long d) {
    // Years start in March here, which puts the leap day last: 2024-02-29 counts as year 2023, doy
    // 365.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day number of 1970-01-01 in this count, so that date gives 0.
    return era * 146097 + doe - 719468;
}

long secondsOf(const std::tm &tm) {
    return daysFromCivil(tm.tm_year + 1900L, tm.tm_mon + 1L, tm.tm_mday) * 86400L + tm.tm_hour * 3600L +
           tm.tm_min * 60L + tm.tm_sec;
}

}  // namespace

std::string rfc3339Local(std::time_t t) {
    // The offset is the local time less the universal one, which every C library can tell.
    std::tm local{}, utc{};
    localtime_r(&t, &local);
    gmtime_r(&t, &utc);
    return format(local, secondsOf(local) - secondsOf(utc));
}
