/*
 * Checks the conversion of PC VTF textures to the console's VTFX form, one texture at a time and
 * for a whole mod folder. The texture tests describe a file in a VtfSpec, let buildVtf write it
 * and send the bytes through ConvertVTF, mostly by way of convert(); they then compare the 68-byte
 * header, the colour sample inside it and the image data behind it. The folder tests write a small
 * mod to a TempDir, run ConvertModAssets and compare the counts, the files left and the report
 * text.
 */
#include <gtest/gtest.h>

#include "mods/vtf360.h"
#include "platform/platform.h"
#include "support/file_tree.h"
#include "support/system_message.h"
#include "support/testutil.h"
#include "support/vtf_builder.h"

using Files = std::vector<std::string>;

namespace {

std::string bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v)
        s.push_back(char(b));
    return s;
}

std::string convert(const VtfSpec &spec) {
    auto out = ConvertVTF(buildVtf(spec));
    EXPECT_TRUE(out) << out.error().message;
    return out ? *out : std::string();
}

// substr throws when its start lies past the end, so an output shorter than the header gives an
// empty string and the comparison fails normally.
std::string dataOf(const std::string &vtfx) {
    return vtfx.size() < 68 ? "" : vtfx.substr(68);
}
std::string sampleOf(const std::string &vtfx) {
    return vtfx.substr(52, 4);
}

}  // namespace

TEST(ConvertVTF, RepackagesADxt1WithMipsBehindTheConsoleHeader) {
    VtfSpec s;
    s.width = s.height = 256;
    s.format = 13;
    s.mips = 9;
    s.flags = 0x00000201;
    // 32,768 + 8,192 + 2,048 + 512 + 128 + 32 + 8 + 8 + 8: the three smallest levels are one block each.
    s.image = byteRamp(43704, 0x10);
    std::string out = convert(s);
    ASSERT_EQ(out.size(), 43772u);

    // Multi-byte fields are big-endian: the flags 0x00000201 appear as 0, 0, 2, 1. In the sample,
    // blue is 16 * 255 / 31 = 131.6 and 131 is expected, so scaling cuts the fraction; red is 2 *
    // 255 / 31 = 16 and green 8 * 255 / 63 = 32.
    std::string want =
        bytes({'V',  'T',  'F', 'X', 0,    0, 3, 0x60, 0,    0,    0, 8, 0, 0, 0, 68,  // version 0x360.8
               0,    0,    2,   1,                                                     // flags
               1,    0,    1,   0,   0,    1, 0, 1,                       // width, height, depth, frames
               0,    92,   0,   1,                                        // preload size, mip skip, resources
               0x3E, 0x80, 0,   0,   0x3F, 0, 0, 0,    0x3F, 0x40, 0, 0,  // reflectivity
               0x3F, 0x80, 0,   0,                                        // bump map scale
               0,    0,    0,   13,                                       // format
               16,   32,   131, 255,  // colour 0 of the first block, 0x1110: 2, 8, 16 of 31, 63, 31
               0,    0,    0,   0,   0x30, 0, 0, 0,    0,    0,    0, 68});
    EXPECT_EQ(out.substr(0, 68), want);
    std::string swapped = s.image;
    for (size_t i = 0; i + 1 < swapped.size(); i += 2)
        std::swap(swapped[i], swapped[i + 1]);
    EXPECT_TRUE(dataOf(out) == swapped);
}

TEST(ConvertVTF, TakesTheSampleFromTheFirstBlockOrGivesGrey) {
    // A format 15 block is 16 bytes with the colours in its second half, so the sample has to come
    // from byte 8; the 0x7F bytes before it would give another colour. 0xF800 is red 31 of 31 and
    // nothing else, hence 255, 0, 0.
    VtfSpec dxt5;
    dxt5.format = 15;
    dxt5.image =
        std::string(8, '\x7F') + bytes({0x00, 0xF8}) + std::string(6, '\0');  // alpha block, colour 0xF800
    EXPECT_EQ(sampleOf(convert(dxt5)), bytes({255, 0, 0, 255}));

    VtfSpec dxt1 = dxt5;
    dxt1.format = 20;
    dxt1.image = bytes({0x1F, 0x00, 0, 0, 0, 0, 0, 0});  // pure blue at byte 0
    EXPECT_EQ(sampleOf(convert(dxt1)), bytes({0, 0, 255, 255}));

    // Uncompressed pixels are not sampled: all bytes are 0x55, which is 85, yet the sample is the
    // fixed grey 128.
    VtfSpec rgba;
    rgba.image = std::string(64, '\x55');
    EXPECT_EQ(sampleOf(convert(rgba)), bytes({128, 128, 128, 255}));

    // A block texture without mip levels has no block to sample.
    VtfSpec empty;
    empty.format = 13;
    empty.mips = 0;
    std::string out = convert(empty);
    EXPECT_EQ(out.size(), 68u);
    EXPECT_EQ(sampleOf(out), bytes({128, 128, 128, 255}));
}

TEST(ConvertVTF, SwapsEachFormatByItsWordSize) {
    struct Case {
        int32_t format;
        std::string in, want;
    };
    // Each input is one pixel, and the expected string shows the word size: four bytes reversed as
    // one word, pairs exchanged, or no change. Format 24 has 8 bytes a pixel but swaps by 2, since
    // each of its four channels is a 16-bit value.
    for (const auto &c : std::initializer_list<Case>{
             {0, "\x11\x22\x33\x44", "\x44\x33\x22\x11"},   // RGBA8888
             {12, "\x11\x22\x33\x44", "\x44\x33\x22\x11"},  // BGRA8888
             {3, "\x11\x22\x33", "\x11\x22\x33"},           // BGR888: bytes, no swap
             {5, "\x11", "\x11"},                           // I8
             {4, "\x11\x22", "\x22\x11"},                   // RGB565
             {24, "\x11\x22\x33\x44\x55\x66\x77\x88", "\x22\x11\x44\x33\x66\x55\x88\x77"},  // RGBA16161616F
         }) {
        SCOPED_TRACE(c.format);
        VtfSpec s;
        s.width = s.height = 1;
        s.format = c.format;
        s.image = c.in;
        std::string out = convert(s);
        EXPECT_EQ(dataOf(out), c.want);
        EXPECT_EQ(out.substr(48, 4), bytes({0, 0, 0, c.format}));
    }
}

TEST(ConvertVTF, KeepsSixFacesOfCubeMaps) {
    // Two mip levels (2x2 then 4x4), two frames: each face image filled with its own letter.
    auto cube = [](int minor, uint16_t firstFrame, int stored) {
        VtfSpec s;
        s.minor = minor;
        s.flags = 0x4000;
        s.firstFrame = firstFrame;
        s.frames = 2;
        s.mips = 2;
        std::string want;
        // Each stored face gets the next letter, also the seventh that is dropped: stored A to G
        // leaves A to F, and the next frame goes on with H. A face of one repeated letter looks
        // the same after the 4-byte swap, so want needs no swapping.
        char fill = 'A';
        for (size_t faceBytes : {16u, 64u})
            for (int frame = 0; frame < 2; ++frame)
                for (int face = 0; face < stored; ++face, ++fill) {
                    s.image += std::string(faceBytes, fill);
                    if (face < 6) want += std::string(faceBytes, fill);
                }
        return std::pair(s, want);
    };
    struct Case {
        int minor;
        uint16_t firstFrame;
        int stored;
    };
    // A seventh face is stored in the 7.2 and 7.4 files unless the first frame is 0xFFFF, and not
    // in 7.5. Counting the faces wrongly would shift the images that follow the first six.
    for (auto [minor, firstFrame, stored] :
         std::initializer_list<Case>{{2, 0, 7}, {4, 0, 7}, {2, 0xFFFF, 6}, {5, 0, 6}}) {
        SCOPED_TRACE(fmt::format("7.{} first frame {}", minor, firstFrame));
        auto [spec, want] = cube(minor, firstFrame, stored);
        std::string out = convert(spec);
        EXPECT_EQ(dataOf(out), want);
        EXPECT_EQ(out.substr(24, 4), bytes({0, 1, 0, 2}));  // depth 1, frames 2
    }
}

TEST(ConvertVTF, FindsTheMainImageAfterTheThumbnailOrThroughTheResourceList) {
    std::string thumb(128, 'T');  // a 16x16 DXT1 thumbnail
    std::string image = byteRamp(64);
    struct Case {
        const char *name;
        int minor;
        std::string gap;
        bool imageResource;
    };
    // The 7.3 case puts text in front of the image, so only the offset in the resource entry leads
    // to the right place. The 7.4 case has no such entry, and the image has to be found behind the
    // thumbnail.
    for (const auto &c : std::initializer_list<Case>{{"7.1 header and thumbnail", 1, "", true},
                                                     {"7.2 header and thumbnail", 2, "", true},
                                                     {"7.3 resource entry", 3, "not the image", true},
                                                     {"7.4 without an image entry", 4, "", false}}) {
        SCOPED_TRACE(c.name);
        VtfSpec s;
        s.minor = c.minor;
        s.thumbFormat = 13;
        s.thumbWidth = s.thumbHeight = 16;
        s.thumbnail = thumb;
        s.gap = c.gap;
        s.imageResource = c.imageResource;
        s.image = image;
        std::string out = convert(s);
        std::string want = image;
        swapWords(want, 4);
        EXPECT_EQ(dataOf(out), want);
    }
    VtfSpec v71;
    v71.minor = 1;
    v71.thumbFormat = 13;
    v71.thumbWidth = v71.thumbHeight = 16;
    v71.thumbnail = thumb;
    EXPECT_EQ(buildVtf(v71).size(), 192u);  // the image starts at 64 + 128
}

TEST(ConvertVTF, RefusesWhatItCannotRepackage) {
    VtfSpec good;
    good.image = std::string(64, 'x');
    std::string file = buildVtf(good);
    VtfSpec p8 = good, negative = good, v76 = good, cut = good, huge = good;
    p8.format = 7;
    negative.format = -1;
    v76.minor = 6;
    cut.image.pop_back();
    // 65535 to the fourth power is just below 2^64, and 8 bytes a pixel push the total past it. A
    // size that wrapped round could look small enough for the file, so the answer has to remain
    // "truncated".
    huge.width = huge.height = huge.depth = huge.frames = 0xFFFF;
    huge.format = 24;
    huge.mips = 255;
    huge.flags = 0x4000;
    std::string v8 = file;
    // The major version is byte 4 of the built file; the minor 2 stays, which is why the message
    // says 8.2.
    v8[4] = 8;
    struct Case {
        const char *name;
        std::string file, want;
    };
    for (const auto &c : std::initializer_list<Case>{
             {"63 bytes", file.substr(0, 63), "not a PC VTF file"},
             {"signature", "VTX" + file.substr(3), "not a PC VTF file"},
             {"minor 6", buildVtf(v76), "unsupported VTF version 7.6"},
             {"major 8", v8, "unsupported VTF version 8.2"},
             {"P8", buildVtf(p8), "unsupported texture format 7"},
             {"negative format", buildVtf(negative), "unsupported texture format -1"},
             {"one byte short", buildVtf(cut), "truncated VTF image data"},
             {"declares far more than it holds", buildVtf(huge), "truncated VTF image data"},
         }) {
        SCOPED_TRACE(c.name);
        auto out = ConvertVTF(c.file);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message, c.want);
    }
}

TEST(ConvertVTF, ImageSizesAndWordSwaps) {
    struct Case {
        int32_t format;
        int64_t w, h, d;
        uint64_t want;
    };
    // 5x5 in format 15 rounds up to 2x2 blocks of 16 bytes, 64 in all; 4x8x2 in format 14 is 1x2
    // blocks in two slices, again 64. Zero dimensions count as 1, so format 0 gives 4. Formats 7,
    // 25 and -1 give 0 instead of a size.
    for (auto [format, w, h, d, want] : std::initializer_list<Case>{{13, 256, 256, 1, 32768},
                                                                    {13, 1, 1, 1, 8},
                                                                    {15, 5, 5, 1, 64},
                                                                    {14, 4, 8, 2, 64},
                                                                    {0, 0, 0, 0, 4},
                                                                    {2, 3, 1, 1, 9},
                                                                    {24, 2, 2, 2, 64},
                                                                    {7, 4, 4, 1, 0},
                                                                    {25, 4, 4, 1, 0},
                                                                    {-1, 4, 4, 1, 0}}) {
        SCOPED_TRACE(fmt::format("format {} {}x{}x{}", format, w, h, d));
        EXPECT_EQ(imageSize(format, w, h, d), want);
    }
    struct Swap {
        const char *in;
        int unit;
        const char *want;
    };
    // Only whole words are swapped: the e of abcde and the efg of abcdefg stay in place. The units
    // 3 and 0 leave the string alone.
    for (auto [in, unit, want] : std::initializer_list<Swap>{{"abcde", 2, "badce"},
                                                             {"abcdefg", 4, "dcbaefg"},
                                                             {"abcdef", 3, "abcdef"},
                                                             {"abcd", 0, "abcd"}}) {
        std::string s = in;
        swapWords(s, unit);
        EXPECT_EQ(s, want) << in << " by " << unit;
    }
}

TEST(ConvertModAssets, ConvertsTexturesCountsPcAssetsAndReports) {
    TempDir t;
    VtfSpec rock;
    rock.image = byteRamp(64);
    VtfSpec p8 = rock;
    p8.format = 7;
    VtfSpec cut = rock;
    cut.image.resize(10);
    writeText(t / "mod/materials/Rock.VTF", buildVtf(rock));
    writeText(t / "mod/materials/Rock.360.vtf", "stale, replaced");
    writeText(t / "mod/materials/already.360.vtf", "left alone");
    writeText(t / "mod/materials/bad.vtf", buildVtf(p8));
    writeText(t / "mod/materials/short.vtf", buildVtf(cut));
    for (const char *f : {"models/a.mdl", "models/b.vvd", "models/c.phy", "models/model.360.mdl",
                          "models/model.dx90.vtx", "sound/a.wav", "sound/b.mp3", "readme.txt"})
        writeText(t / (std::string("mod/") + f), "x");

    auto sum = ConvertModAssets(t / "mod");
    ASSERT_TRUE(sum) << sum.error().message;
    EXPECT_EQ(sum->converted, 1);
    // The six are .mdl, .vvd, .phy, .dx90.vtx, .wav and .mp3; model.360.mdl is already in console
    // form and readme.txt is no model or sound.
    EXPECT_EQ(sum->pcAssets, 6);
    // Rock.VTF is gone once converted, whatever the case of its extension. The two textures that
    // fail keep their source and leave no .360.vtf behind.
    EXPECT_EQ(
        listFiles(t / "mod"),
        (Files{"conversion_report.txt", "materials/Rock.360.vtf", "materials/already.360.vtf",
               "materials/bad.vtf", "materials/short.vtf", "models/a.mdl", "models/b.vvd", "models/c.phy",
               "models/model.360.mdl", "models/model.dx90.vtx", "readme.txt", "sound/a.wav", "sound/b.mp3"}));
    EXPECT_EQ(readText(t / "mod/materials/Rock.360.vtf"), *ConvertVTF(buildVtf(rock)));
    EXPECT_EQ(readText(t / "mod/materials/already.360.vtf"), "left alone");
    // The report names five of the six assets as examples, in sorted order, so sound/b.mp3 is
    // counted but not listed. Each refused texture appears with its error.
    EXPECT_EQ(readText(t / "mod/conversion_report.txt"),
              "PC -> Xbox 360 conversion by the MRF PC Port launcher\r\n"
              "\r\n"
              "Textures converted to .360.vtf: 1\r\n"
              "  not converted: materials/bad.vtf: unsupported texture format 7\r\n"
              "  not converted: materials/short.vtf: truncated VTF image data\r\n"
              "\r\n"
              "PC models/sounds that the 360 game cannot load (left as they are): 6\r\n"
              "  e.g. models/a.mdl\r\n"
              "  e.g. models/b.vvd\r\n"
              "  e.g. models/c.phy\r\n"
              "  e.g. models/model.dx90.vtx\r\n"
              "  e.g. sound/a.wav\r\n");
}

TEST(ConvertModAssets, ReportsEvenWhenThereIsNothingToDo) {
    TempDir t;
    writeText(t / "mod/scripts/x.nut", "print(1)");
    auto sum = ConvertModAssets(t / "mod");
    ASSERT_TRUE(sum) << sum.error().message;
    // Without PC assets the section about them is left out altogether, while the texture count is
    // written even at 0.
    EXPECT_EQ(
        readText(t / "mod/conversion_report.txt"),
        "PC -> Xbox 360 conversion by the MRF PC Port launcher\r\n\r\nTextures converted to .360.vtf: 0\r\n");

    // A cancelled conversion stops before the next file and writes no report.
    platform::removeFile(t / "mod/conversion_report.txt");
    CancelFlag cancel{1};
    auto cancelled = ConvertModAssets(t / "mod", &cancel);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message, "cancelled");
    EXPECT_FALSE(platform::pathExists(t / "mod/conversion_report.txt"));

    auto missing = ConvertModAssets(t / "absent");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(systemMessage(missing.error().message, "open " + t / "absent", SystemFault::NotFound));
}
