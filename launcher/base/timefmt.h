// Dates and times as our records write them: RFC 3339 to the second with the zone offset.
#pragma once

#include <ctime>
#include <string>

// "2024-05-01T12:30:00Z" for UTC, "2024-05-01T14:30:00+02:00" for local time ("Z" when the local offset
// is zero).
std::string rfc3339Utc(std::time_t t);
std::string rfc3339Local(std::time_t t);
