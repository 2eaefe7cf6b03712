// Byte order of binary formats: integers read from and appended to byte strings in little- or big-endian
// order, whatever the processor's own order. Readers take a pointer to at least as many bytes as they read.
#pragma once

#include <cstdint>
#include <string>

inline uint16_t le16(const char *p) {
    return uint16_t(uint8_t(p[0]) | uint8_t(p[1]) << 8);
}
inline uint32_t le32(const char *p) {
    return uint32_t(le16(p)) | uint32_t(le16(p + 2)) << 16;
}
inline uint16_t be16(const char *p) {
    return uint16_t(uint8_t(p[0]) << 8 | uint8_t(p[1]));
}
inline uint32_t be32(const char *p) {
    return uint32_t(be16(p)) << 16 | uint32_t(be16(p + 2));
}

inline void putLE16(std::string &out, uint16_t v) {
    out.push_back(char(v));
    out.push_back(char(v >> 8));
}
inline void putLE32(std::string &out, uint32_t v) {
    putLE16(out, uint16_t(v));
    putLE16(out, uint16_t(v >> 16));
}
inline void putBE16(std::string &out, uint16_t v) {
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}
inline void putBE32(std::string &out, uint32_t v) {
    putBE16(out, uint16_t(v >> 16));
    putBE16(out, uint16_t(v));
}
