#include "mods/vtf360.h"

#include <algorithm>

#include "base/byte_order.h"
#include "base/format.h"
#include "base/paths.h"
#include "platform/platform.h"

namespace {

// A 32-bit float copied with its four bytes reversed.
void putSwapped32(std::string &out, const char *p) {
    for (int i = 3; i >= 0; --i)
        out.push_back(p[i]);
}

struct FormatInfo {
    int32_t number;  // the VTF format number
    int bytes;       // per pixel, or per 4x4 block
    bool block;      // stored in 4x4 blocks
    int swap;        // byte-swap unit on conversion (0: none)
};

// The formats that are converted; every other number is refused.
constexpr FormatInfo kFormats[] = {
    {0, 4, false, 4},   // RGBA8888
    {1, 4, false, 4},   // ABGR8888
    {2, 3, false, 0},   // RGB888
    {3, 3, false, 0},   // BGR888
    {4, 2, false, 2},   // RGB565
    {5, 1, false, 0},   // I8
    {6, 2, false, 2},   // IA88
    {8, 1, false, 0},   // A8
    {11, 4, false, 4},  // ARGB8888
    {12, 4, false, 4},  // BGRA8888
    {13, 8, true, 2},   // DXT1
    {14, 16, true, 2},  // DXT3
    {15, 16, true, 2},  // DXT5
    {16, 4, false, 4},  // BGRX8888
    {17, 2, false, 2},  // BGR565
    {18, 2, false, 2},  // BGRX5551
    {19, 2, false, 2},  // BGRA4444
    {20, 8, true, 2},   // DXT1 with one-bit alpha
    {21, 2, false, 2},  // BGRA5551
    {22, 2, false, 2},  // UV88
    {23, 4, false, 4},  // UVWQ8888
    {24, 8, false, 2},  // RGBA16161616F
};

const FormatInfo *formatInfo(int32_t format) {
    for (const auto &f : kFormats)
        if (f.number == format) return &f;
    return nullptr;
}

// A mip level's dimension: the size shifted right by the level (no shift past the 16 bits of a size).
int64_t mipDim(int64_t v, int level) {
    return level >= 16 ? 0 : v >> level;
}

constexpr uint32_t kEnvMapFlag = 0x4000;
constexpr uint64_t kMaxTextureBytes = 1ull << 30;
constexpr int kMaxExamples = 5;

}  // namespace

uint64_t imageSize(int32_t format, int64_t width, int64_t height, int64_t depth) {
    auto info = formatInfo(format);
    if (!info) return 0;
    uint64_t w = uint64_t(std::max<int64_t>(width, 1)), h = uint64_t(std::max<int64_t>(height, 1)),
             d = uint64_t(std::max<int64_t>(depth, 1));
    if (info->block) return (w + 3) / 4 * ((h + 3) / 4) * uint64_t(info->bytes) * d;
    return w * h * d * uint64_t(info->bytes);
}

void swapWords(std::span<char> data, int unit) {
    if (unit != 2 && unit != 4) return;
    for (size_t i = 0; i + size_t(unit) <= data.size(); i += size_t(unit))
        std::reverse(data.begin() + i, data.begin() + i + unit);
}

Result<std::string> ConvertVTF(std::string_view in) {
    if (in.size() < 64 || in.substr(0, 4) != std::string_view("VTF\0", 4)) return fail("not a PC VTF file");
    const char *p = in.data();
    uint32_t major = le32(p + 4), minor = le32(p + 8);
    if (major != 7 || minor > 5) return fail("unsupported VTF version {}.{}", major, minor);

    uint32_t headerSize = le32(p + 12);
    uint16_t width = le16(p + 16), height = le16(p + 18);
    uint32_t flags = le32(p + 20);
    uint16_t frames = std::max<uint16_t>(le16(p + 24), 1);
    uint16_t firstFrame = le16(p + 26);
    int32_t format = int32_t(le32(p + 52));
    int mipCount = uint8_t(p[56]);
    int32_t thumbFormat = int32_t(le32(p + 57));
    uint8_t thumbWidth = uint8_t(p[61]), thumbHeight = uint8_t(p[62]);
    uint16_t depth = minor >= 2 && in.size() >= 65 ? le16(p + 63) : 1;
    if (depth == 0) depth = 1;

    // Cube maps hold 7 faces per frame (the last a sphere map) unless the file is 7.5 or marks the
    // sphere map absent; the console takes 6.
    int faces = 1, outFaces = 1;
    if (flags & kEnvMapFlag) {
        faces = minor == 5 || firstFrame == 0xFFFF ? 6 : 7;
        outFaces = 6;
    }
    auto info = formatInfo(format);
    if (!info) return fail("unsupported texture format {}", format);

    uint64_t start = 0;
    bool fromResources = false;
    if (minor >= 3 && in.size() >= 80) {
        uint32_t count = le32(p + 68);
        for (uint64_t i = 0; i < count && 80 + 8 * i + 8 <= in.size(); ++i) {
            const char *e = p + 80 + 8 * i;
            if (e[0] == 0x30 && e[1] == 0 && e[2] == 0) {
                start = le32(e + 4);
                fromResources = true;
            }
        }
    }
    if (!fromResources) {
        start = headerSize;
        if (thumbFormat >= 0 && thumbWidth != 0 && thumbHeight != 0)
            start += imageSize(thumbFormat, thumbWidth, thumbHeight, 1);
    }

    // Declared sizes are summed wide enough never to overflow, then checked against the file before
    // anything is allocated.
    unsigned __int128 total = 0;
    for (int level = mipCount - 1; level >= 0; --level)
        total += (unsigned __int128)(frames * faces) *
                 imageSize(format, mipDim(width, level), mipDim(height, level), mipDim(depth, level));
    if (start > in.size() || total > in.size() - start) return fail("truncated VTF image data");

    std::string out;
    out.reserve(kVtfxHeaderSize + size_t(total));
    out.resize(kVtfxHeaderSize);
    if (faces == outFaces) {
        out.append(in.substr(size_t(start), size_t(total)));
    } else {
        size_t pos = size_t(start);
        for (int level = mipCount - 1; level >= 0; --level) {
            size_t faceBytes =
                size_t(imageSize(format, mipDim(width, level), mipDim(height, level), mipDim(depth, level)));
            for (int frame = 0; frame < frames; ++frame)
                for (int face = 0; face < faces; ++face, pos += faceBytes)
                    if (face < outFaces) out.append(in.substr(pos, faceBytes));
        }
    }
    std::span<char> data(out.data() + kVtfxHeaderSize, out.size() - kVtfxHeaderSize);

    // The low-resolution sample: grey, or for block formats colour 0 of the first (smallest) block. A
    // block texture without mip levels has no block and keeps the grey.
    uint8_t sample[4] = {128, 128, 128, 255};
    if (info->block) {
        size_t at = format == 14 || format == 15 ? 8 : 0;  // DXT3/DXT5 blocks begin with their alpha
        if (data.size() >= at + 2) {
            uint16_t c = le16(data.data() + at);
            sample[0] = uint8_t((c >> 11 & 31) * 255 / 31);
            sample[1] = uint8_t((c >> 5 & 63) * 255 / 63);
            sample[2] = uint8_t((c & 31) * 255 / 31);
        }
    }
    swapWords(data, info->swap);

    std::string h;
    h.reserve(kVtfxHeaderSize);
    h.append("VTFX");
    putBE32(h, 0x360);
    putBE32(h, 8);
    putBE32(h, kVtfxHeaderSize);
    putBE32(h, flags);
    putBE16(h, width);
    putBE16(h, height);
    putBE16(h, depth);
    putBE16(h, frames);
    putBE16(h, 92);  // preload data size
    h.push_back(0);  // mip skip count
    h.push_back(1);  // resource count
    for (int i = 0; i < 3; ++i)
        putSwapped32(h, p + 32 + 4 * i);
    putSwapped32(h, p + 48);
    putBE32(h, uint32_t(format));
    h.append(reinterpret_cast<const char *>(sample), 4);
    putBE32(h, 0);                                // compressed size
    h.append(std::string_view("\x30\0\0\0", 4));  // the main image's tag, flags 0
    putBE32(h, kVtfxHeaderSize);
    std::copy(h.begin(), h.end(), out.begin());
    return out;
}

namespace {

bool isPcModelOrSound(const std::string &lower) {
    if (lower.find(".360.") != std::string::npos) return false;
    for (const char *ext : {".mdl", ".vvd", ".vtx", ".phy", ".wav", ".mp3"})
        if (lower.ends_with(ext)) return true;
    return false;
}

// Converts one PC texture; the error is one that stops the walk, a conversion failure goes to the summary.
Status convertTexture(const platform::TreeEntry &e, ConversionSummary &sum) {
    if (e.info.size > kMaxTextureBytes) {
        sum.failures.push_back(
            fmt::format("{}: texture is too large to convert ({} bytes)", e.rel, e.info.size));
        return ok();
    }
    auto content = platform::readFile(e.path, kMaxTextureBytes);
    if (!content) return std::unexpected(content.error());
    auto converted = ConvertVTF(*content);
    if (!converted) {
        sum.failures.push_back(fmt::format("{}: {}", e.rel, converted.error().message));
        return ok();
    }
    content->clear();
    content->shrink_to_fit();
    auto f = platform::PartFile::create(e.path.substr(0, e.path.size() - 4) + ".360.vtf");
    if (!f) return std::unexpected(f.error());
    Status s = f->writeAll(*converted);
    if (s) s = f->commit();
    if (!s) return s;
    (void)platform::removeFile(e.path);  // a PC file that cannot be deleted only lingers
    ++sum.converted;
    return ok();
}

std::string reportText(const ConversionSummary &sum) {
    std::string r = "PC -> Xbox 360 conversion by the MRF PC Port launcher\r\n\r\n";
    r += fmt::format("Textures converted to .360.vtf: {}\r\n", sum.converted);
    for (const auto &f : sum.failures)
        r += fmt::format("  not converted: {}\r\n", f);
    if (sum.pcAssets > 0) {
        r += fmt::format("\r\nPC models/sounds that the 360 game cannot load (left as they are): {}\r\n",
                         sum.pcAssets);
        for (const auto &e : sum.examples)
            r += fmt::format("  e.g. {}\r\n", e);
    }
    return r;
}

}  // namespace

Result<ConversionSummary> ConvertModAssets(const std::string &modDir, const CancelFlag *cancel) {
    ConversionSummary sum;
    Status walked = platform::walkTree(modDir, [&](const platform::TreeEntry &e) -> Result<bool> {
        if (cancel && cancel->load() != 0) return fail("cancelled");
        if (e.info.isDir) return true;
        std::string lower = toLowerAscii(e.name);
        if (lower.ends_with(".vtf") && !lower.ends_with(".360.vtf")) {
            if (e.info.isRegular)
                if (auto s = convertTexture(e, sum); !s) return std::unexpected(s.error());
        } else if (isPcModelOrSound(lower)) {
            ++sum.pcAssets;
            if (int(sum.examples.size()) < kMaxExamples) sum.examples.push_back(e.rel);
        }
        return false;
    });
    if (!walked && walked.error().message == "cancelled") return std::unexpected(walked.error());
    (void)platform::writeFileAtomic(joinPath(modDir, "conversion_report.txt"), reportText(sum));
    if (!walked) return std::unexpected(walked.error());
    return sum;
}
