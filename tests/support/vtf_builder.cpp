/*
 * Lays out a texture file from a spec: a zeroed header filled field by field at fixed offsets,
 * then the thumbnail, gap and image bytes. The spec's values are written as given and are not
 * checked against the lengths of the byte strings, so a test can describe a mismatch.
 */
#include "support/vtf_builder.h"

#include <cstring>

namespace {
// Writes byte by byte, so unaligned offsets such as 57 work; the string must already reach past
// the field.
void set16(std::string &s, size_t at, uint16_t v) {
    s[at] = char(v);
    s[at + 1] = char(v >> 8);
}
void set32(std::string &s, size_t at, uint32_t v) {
    set16(s, at, uint16_t(v));
    set16(s, at + 2, uint16_t(v >> 16));
}
void setFloat(std::string &s, size_t at, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    set32(s, at, v);
}
}  // namespace

std::string buildVtf(const VtfSpec &spec) {
    int resources = 0;
    if (spec.minor >= 3) resources = (spec.thumbnail.empty() ? 0 : 1) + (spec.imageResource ? 1 : 0);
    // Version 7.3 with a thumbnail and a listed image has two resources, so the header is 80 + 16
    // = 96 bytes.
    size_t headerSize = spec.minor <= 1 ? 64 : 80 + 8 * size_t(resources);
    std::string h(headerSize, '\0');
    std::memcpy(h.data(), "VTF\0", 4);
    set32(h, 4, 7);
    set32(h, 8, uint32_t(spec.minor));
    set32(h, 12, uint32_t(headerSize));
    set16(h, 16, spec.width);
    set16(h, 18, spec.height);
    set32(h, 20, spec.flags);
    set16(h, 24, spec.frames);
    set16(h, 26, spec.firstFrame);
    for (int i = 0; i < 3; ++i)
        setFloat(h, 32 + 4 * size_t(i), spec.reflectivity[i]);
    setFloat(h, 48, spec.bumpScale);
    set32(h, 52, uint32_t(spec.format));
    h[56] = char(spec.mips);
    set32(h, 57, uint32_t(spec.thumbFormat));
    h[61] = char(spec.thumbWidth);
    h[62] = char(spec.thumbHeight);
    // The field covers bytes 63 and 64, so it would overrun the 64-byte header of 7.0 and 7.1.
    if (spec.minor >= 2) set16(h, 63, spec.depth);
    if (spec.minor >= 3) {
        set32(h, 68, uint32_t(resources));
        size_t at = 80;
        if (!spec.thumbnail.empty()) {
            h[at] = 0x01;  // thumbnail tag 01 00 00
            set32(h, at + 4, uint32_t(headerSize));
            at += 8;
        }
        if (spec.imageResource) {
            h[at] = 0x30;  // main image tag 30 00 00
            // With a 96-byte header, an 8-byte thumbnail and a 4-byte gap, the image is recorded
            // at 108.
            set32(h, at + 4, uint32_t(headerSize + spec.thumbnail.size() + spec.gap.size()));
        }
    }
    return h + spec.thumbnail + spec.gap + spec.image;
}

// Starting at 254, four bytes are 254, 255, 0, 1.
std::string byteRamp(size_t n, uint8_t first) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char(uint8_t(first + i));
    return s;
}
