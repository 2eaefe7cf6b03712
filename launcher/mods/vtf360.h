// Texture conversion for the console build: PC textures (VTF 7.0 to 7.5, little-endian, NAME.vtf) are
// repackaged as console textures (VTFX, big-endian header, NAME.360.vtf). Pixel data is never decoded:
// it is copied in its PC order, without the thumbnail and the seventh face of old cube maps, and
// byte-swapped per the format's word size. ConvertModAssets does this over a whole mod folder and writes
// "conversion_report.txt" there.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/progress.h"

inline constexpr size_t kVtfxHeaderSize = 68;

// Bytes of one image of the given VTF format and size (sizes raised to at least 1); 0 for a format that
// is not converted.
uint64_t imageSize(int32_t format, int64_t width, int64_t height, int64_t depth);

// Reverses the bytes of every whole unit of 2 or 4 bytes in place; other units, and a shorter remainder
// at the end, are left alone.
void swapWords(std::span<char> data, int unit);

// The console texture for a PC texture's content.
Result<std::string> ConvertVTF(std::string_view content);

struct ConversionSummary {
    int converted = 0;                  // textures written as .360.vtf
    std::vector<std::string> failures;  // "relative/path.vtf: message", in walk order
    int pcAssets = 0;                   // PC models and sounds the console game cannot load
    std::vector<std::string> examples;  // the first five of them, relative paths
};

// Converts every PC texture in the mod folder tree (deleting the PC file after a conversion), counts PC
// models and sounds, and writes the report. A texture that fails to convert is only listed in the report;
// the error is that of the walk, a read or a write. A raised cancel flag stops it between two files with
// "cancelled" (the report is not written then).
Result<ConversionSummary> ConvertModAssets(const std::string &modDir, const CancelFlag *cancel = nullptr);
