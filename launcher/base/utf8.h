// UTF-8 decoding and encoding shared by the name folding, the %q quoting and the checks of texts that
// must travel as JSON.
#pragma once

#include <string>
#include <string_view>
#include <utility>

// The code point of the valid UTF-8 sequence at the start of s and its length; length 0 when the first
// byte does not start one (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut off).
std::pair<char32_t, size_t> decodeUtf8(std::string_view s);
// Appends the UTF-8 form of a code point (U+0000..U+10FFFF).
void appendUtf8(std::string &out, char32_t cp);
// Whether the whole text is valid UTF-8.
bool isUtf8(std::string_view s);
