// Formatting of the placeholders our messages use: "%q" quoting, "%.2f GB" sizes, hexadecimal forms.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

// A text in double quotes with quotes, backslashes and what cannot be printed escaped by a backslash:
// \n, \t, \r as such, other control bytes and bytes that are not valid UTF-8 as \xHH, invisible code
// points (C1 controls, zero-width, direction and format marks, noncharacters; see format.cpp) as \uXXXX
// (\UXXXXXXXX beyond U+FFFF). Other valid UTF-8 is kept as it is.
std::string quote(std::string_view s);

// Bytes in units of 2^30, "%.2f GB".
std::string gigabytes(uint64_t bytes);
// Bytes in units of 2^20, "%.1f MB".
std::string megabytes(uint64_t bytes);

// "%08X": eight upper-case hexadecimal digits.
inline std::string hex8(uint32_t v) {
    return fmt::format("{:08X}", v);
}
// "0x%X": upper-case hexadecimal without leading zeros.
inline std::string hex0x(uint64_t v) {
    return fmt::format("0x{:X}", v);
}

// The shortest decimal text that reads back as the same double, never with an exponent (90, 1.5, 0.25).
std::string shortestDecimal(double v);

std::string toLowerAscii(std::string_view s);
std::string trimSpace(std::string_view s);
bool equalsFoldAscii(std::string_view a, std::string_view b);
