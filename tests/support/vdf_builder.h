// Steam's binary key-value bytes written by hand for the tests of the shortcuts file, so that what the
// launcher writes is compared with bytes it did not produce.
#pragma once

#include <cstdint>
#include <string>

namespace vdfb {

inline std::string cstr(const std::string &s) {
    return s + std::string(1, '\0');
}
// 0x01 NAME\0 VALUE\0
inline std::string str(const std::string &name, const std::string &value) {
    return "\x01" + cstr(name) + cstr(value);
}
// 0x02 NAME\0 and four little-endian bytes
inline std::string i32(const std::string &name, uint32_t v) {
    std::string out = "\x02" + cstr(name);
    for (int i = 0; i < 4; ++i)
        out += char((v >> (8 * i)) & 0xFF);
    return out;
}
// 0x00 NAME\0 BODY 0x08
inline std::string map(const std::string &name, const std::string &body) {
    return std::string(1, '\0') + cstr(name) + body + "\x08";
}
// A whole shortcuts file: the map "shortcuts" of the entries, and the end of the outer map.
inline std::string file(const std::string &entries) {
    return map("shortcuts", entries) + "\x08";
}

}  // namespace vdfb
