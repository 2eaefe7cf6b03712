/*
 * Converts between code points and UTF-8 bytes. The decoder handles one sequence at a time and
 * signals bad input by length 0, and the whole-text check simply steps through the text by the
 * lengths it returns.
 */
#include "base/utf8.h"

#include <cstdint>

std::pair<char32_t, size_t> decodeUtf8(std::string_view s) {
    if (s.empty()) return {0, 0};
    const auto b = [&](size_t i) { return uint8_t(s[i]); };
    const uint8_t c = b(0);
    size_t len;
    char32_t cp, min;
    if (c < 0x80) return {c, 1};
    // 0xC0 and 0xC1 could only begin overlong forms, and bytes above 0xF4 only values past
    // U+10FFFF, so neither is accepted as a lead byte.
    if (c >= 0xC2 && c <= 0xDF)
        len = 2, cp = c & 0x1F, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF)
        len = 3, cp = c & 0x0F, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4)
        len = 4, cp = c & 0x07, min = 0x10000;
    else
        return {0, 0};
    if (s.size() < len) return {0, 0};
    for (size_t i = 1; i < len; ++i) {
        if ((b(i) & 0xC0) != 0x80) return {0, 0};
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = cp << 6 | (b(i) & 0x3F);
    }
    // min catches overlong forms: E0 80 80 decodes to 0, below 0x800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, len};
}

void appendUtf8(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

bool isUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        // A NUL character has length 1 and passes; length 0 must end the loop, or i would never
        // advance.
        size_t len = decodeUtf8(s.substr(i)).second;
        if (len == 0) return false;
        i += len;
    }
    return true;
}
