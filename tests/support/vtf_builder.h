// Builds PC textures (VTF 7.0 to 7.5) for tests: the header of the version, an optional resource list
// (7.3 and later), the thumbnail and the main image bytes given by the test.
#pragma once

#include <cstdint>
#include <string>

struct VtfSpec {
    int minor = 2;
    uint16_t width = 4, height = 4, depth = 1;
    uint32_t flags = 0;
    uint16_t frames = 1, firstFrame = 0;
    int32_t format = 0;
    uint8_t mips = 1;
    int32_t thumbFormat = -1;
    uint8_t thumbWidth = 0, thumbHeight = 0;
    float reflectivity[3] = {0.25f, 0.5f, 0.75f};
    float bumpScale = 1.0f;
    std::string thumbnail;      // bytes between the header and the image
    std::string gap;            // further bytes before the image (found only through the resource list)
    std::string image;          // the main image, all mip levels, frames and faces
    bool imageResource = true;  // 7.3 and later: list the main image in the resource list
};

// The file's bytes. The header is 64 bytes for 7.0 and 7.1, 80 for 7.2, and 80 plus 8 per resource after.
std::string buildVtf(const VtfSpec &spec);

// n bytes counting up from `first` (wrapping), easy to follow through a conversion.
std::string byteRamp(size_t n, uint8_t first = 0);
