// Steam's shortcuts file in the binary key-value format: read and written back to the very bytes it came
// from (every value type Steam's format has), fields found and set as older clients spell them, and
// damaged files refused with where they went wrong, never read past their end.
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "steam/vdf.h"
#include "support/vdf_builder.h"

using namespace vdfb;

namespace {

// An entry of another program with every kind of value: 64-bit integer, float, UTF-16 text, a map.
std::string richEntry() {
    // A raw value is one type byte, a zero-ended name and its payload. The length is given because
    // a string built from the bare literal would stop at the first zero byte: "bigid" takes 1 + 6
    // + 8 = 15. The type byte stands in a literal of its own because in "\x07bigid" the b would be
    // read as one more hex digit.
    return map("0", i32("appid", 0x9ABCDEF0) + str("AppName", "Other Game") +
                        str("Exe", "\"/usr/games/other\"") +
                        std::string("\x07"
                                    "bigid\0"
                                    "\x01\x02\x03\x04\x05\x06\x07\x08",
                                    15) +
                        std::string("\x03"
                                    "scale\0"
                                    "\x00\x00\x80\x3f",
                                    11) +
                        std::string("\x05"
                                    "wide\0"
                                    "h\0i\0\0\0",
                                    12) +
                        std::string("\x04"
                                    "ptr\0"
                                    "\xaa\xbb\xcc\xdd",
                                    9) +
                        std::string("\x06"
                                    "tint\0"
                                    "\x10\x20\x30\x40",
                                    10) +
                        std::string("\x0a"
                                    "signed\0"
                                    "\xff\xff\xff\xff\xff\xff\xff\xff",
                                    16) +
                        map("tags", str("0", "favorite") + str("1", "retro")));
}

}  // namespace

TEST(SteamVdf, ReadsAndWritesBackTheSameBytes) {
    // The second entry spells its name field in lower case, so equal bytes also show that spelling
    // and order are kept.
    const std::string bytes =
        file(richEntry() + map("1", str("appname", "Lower Case") + i32("LastPlayTime", 1700000000)));
    auto f = vdf::parseShortcuts(bytes);
    ASSERT_TRUE(f) << f.error().message;
    ASSERT_EQ(f->entries.size(), 2u);
    EXPECT_EQ(vdf::writeShortcuts(*f), bytes);

    const vdf::Entry &other = f->entries[0];
    EXPECT_EQ(other.key, "0");
    // Names match whatever their case: "APPID" finds the field stored as "appid".
    ASSERT_NE(other.find("APPID"), nullptr);
    EXPECT_EQ(other.find("appid")->int32(), 0x9ABCDEF0u);
    EXPECT_EQ(other.find("tags")->type, vdf::kMap);
    EXPECT_EQ(other.find("AppName")->int32(), std::nullopt) << "a text is no integer";
    EXPECT_EQ(f->entries[1].find("AppName")->text(), "Lower Case");
    EXPECT_EQ(other.find("missing"), nullptr);
}

TEST(SteamVdf, SetKeepsAFieldsSpellingAndPlaceAndAppendsANewOne) {
    auto f = vdf::parseShortcuts(file(map("0", str("appname", "Old") + i32("LastPlayTime", 5))));
    ASSERT_TRUE(f) << f.error().message;
    vdf::Entry &e = f->entries[0];
    // Matches the stored "appname", so the value changes while the lower-case spelling and the
    // first place stay.
    e.setString("AppName", "New");
    e.setInt32("LastPlayTime", 6);
    // No field has this name yet, so it goes after LastPlayTime, at the end of the entry.
    e.setString("Exe", "\"/x\"");
    e.setInt32("appname", 7);  // a field that changes its type
    EXPECT_EQ(vdf::writeShortcuts(*f),
              file(map("0", i32("appname", 7) + i32("LastPlayTime", 6) + str("Exe", "\"/x\""))));
}

TEST(SteamVdf, EmptyOrUnendedFilesHoldWhatTheyHold) {
    auto empty = vdf::parseShortcuts("");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->entries.empty());
    // Writing no entries still gives a whole file: the root's 11-byte header and two end bytes, 13
    // in all.
    EXPECT_EQ(vdf::writeShortcuts(*empty), file(""));

    // Cut just before the end of the outer map: nothing is lost, and the writer ends it.
    std::string cut = file(map("0", str("AppName", "A")));
    // Drops only the last of the two closing 0x08 bytes; a file that lacks both is refused, as the
    // case "no end of the shortcuts" below shows.
    cut.pop_back();
    auto f = vdf::parseShortcuts(cut);
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_EQ(vdf::writeShortcuts(*f), cut + "\x08");

    // The root's name in other letters is kept as spelled.
    auto capital = vdf::parseShortcuts(map("Shortcuts", "") + "\x08");
    ASSERT_TRUE(capital);
    EXPECT_EQ(vdf::writeShortcuts(*capital), map("Shortcuts", "") + "\x08");
}

TEST(SteamVdf, RefusesDamagedFilesSayingWhere) {
    // One type byte, nine letters and a zero make 11, so whatever a case appends starts at byte
    // 11.
    const std::string head = std::string("\x00shortcuts\x00", 11);  // bytes 0-10
    // The literal is split because a 0 straight after \x00 would be read as part of the hex
    // escape.
    const std::string entry0 = std::string(
        "\x00"
        "0\x00",
        3);  // bytes 11-13; its fields from 14
    std::string deep;
    // Forty maps of 3 bytes each are opened and none is ended. The refusal at byte 104 = 14 + 30 *
    // 3 comes once thirty are open, before the data runs out at byte 134.
    for (int i = 0; i < 40; ++i)
        deep += std::string("\x00m\x00", 3);
    struct Case {
        const char *name;
        std::string bytes;
        std::string message;
    };
    // For a value cut short, the offset is where its data begins, not where the file stops: the
    // unended AppName text starts at 14 + 1 + 8 = 23 though the file has 29 bytes, and the integer
    // at 14 + 1 + 6 = 21 has two of its four bytes. Without the end of the shortcuts, 11 + 3 + 11
    // + 1 = 26 is the file's length, where the end byte was due.
    const Case cases[] = {
        {"another root", std::string("\x00other\x00\x08\x08", 9),
         "byte 0: the file does not begin with the map \"shortcuts\""},
        {"a root that is no map", std::string("\x01shortcuts\x00x\x00", 13),
         "byte 0: the file does not begin with the map \"shortcuts\""},
        {"only a type byte", std::string("\x00", 1), "byte 1: a text runs past the end of the file"},
        {"an entry that is no map", head + std::string("\x01x\x00y\x00\x08\x08", 7),
         "byte 11: an entry of \"shortcuts\" is not a map"},
        {"an unknown type", head + entry0 + std::string("\x0cweird\x00\x01\x08\x08\x08", 10),
         "byte 14: unknown value type 0x0C"},
        {"a text without its end",
         head + entry0 +
             std::string("\x01"
                         "AppName\x00Marrow",
                         15),
         "byte 23: a text runs past the end of the file"},
        {"an integer cut short",
         head + entry0 +
             std::string("\x02"
                         "appid\x00\x01\x02",
                         9),
         "byte 21: the file ends too early"},
        {"a UTF-16 text without its end",
         head + entry0 +
             std::string("\x05w\x00"
                         "a\x00"
                         "b",
                         6),
         "byte 17: a text runs past the end of the file"},
        {"no end of the shortcuts", head + map("0", str("AppName", "x")), "byte 26: the file ends too early"},
        {"data after the shortcuts", head + std::string("\x08\x01", 2),
         "byte 12: more data after the map \"shortcuts\""},
        {"data after the end", file("") + "x", "byte 13: more data after the end of the file"},
        {"maps nested too deeply", head + entry0 + deep, "byte 104: maps nested too deeply"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto f = vdf::parseShortcuts(c.bytes);
        // A case that parses stops the test here, as there would be no error message to compare.
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error().message, c.message);
    }
}
