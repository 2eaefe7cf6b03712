// The record tables: one table encodes a record in its order with its omit rules, and decodes it back.
#include <gtest/gtest.h>

#include "base/record.h"

namespace {

// Small is a plain int beside the 64-bit Count, so the range checks below can tell the two widths
// apart.
struct Sample {
    std::string Text;
    bool Flag = false;
    int64_t Count = 0;
    double Ratio = 0;
    std::string Note;
    std::vector<std::string> Names;
    int Small = 0;
};

// The row order is the order of the output. A row without a rule is written even at its zero
// value, as "flag":false shows further down.
constexpr auto kSample = std::to_array<record::Field<Sample>>({
    {"text", &Sample::Text},
    {"flag", &Sample::Flag},
    {"count", &Sample::Count},
    {"ratio", &Sample::Ratio},
    {"note", &Sample::Note, record::Rule::omitEmpty},
    {"names", &Sample::Names, record::Rule::omitEmpty},
    {"small", &Sample::Small, record::Rule::omitZero},
});

}  // namespace

TEST(Record, EncodesInTableOrderWithTheOmitRules) {
    // The ratio 2.0 comes out as 2, without a fraction; the last three members are left out by
    // their rules.
    Sample s{"t", true, 7, 2.0, "", {}, 0};
    EXPECT_EQ(record::encode(s, kSample).dump(), R"({"text":"t","flag":true,"count":7,"ratio":2})");
    s.Ratio = 0.25;
    s.Note = "n";
    s.Names = {"a", "b"};
    s.Small = -1;
    EXPECT_EQ(record::encode(s, kSample).dump(),
              R"({"text":"t","flag":true,"count":7,"ratio":0.25,"note":"n","names":["a","b"],"small":-1})");
}

TEST(Record, DecodesWhatItEncodesAndKeepsWhatIsMissing) {
    Sample in{"t", true, 7, 0.25, "n", {"a"}, 3};
    auto text = record::encode(in, kSample).dump();
    Sample out;
    ASSERT_TRUE(record::decode(json::parse(text), out, kSample, record::WrongType::refuse));
    // Sample has no comparison of its own, so the round trip is compared as encoded text.
    EXPECT_EQ(record::encode(out, kSample).dump(), text);

    Sample kept{"old", false, 1, 0, "", {}, 0};
    // The unknown key "other" is no error, even with WrongType::refuse.
    ASSERT_TRUE(record::decode(json::parse(R"({"TEXT":"new","count":null,"other":1,"small":4.0})"), kept,
                               kSample, record::WrongType::refuse));
    EXPECT_EQ(kept.Text, "new") << "keys match without letter case";
    EXPECT_EQ(kept.Count, 1) << "null keeps the value";
    EXPECT_EQ(kept.Small, 4) << "a whole number written with a zero fraction";
}

// Each row is decoded twice into the same record: skip succeeds and leaves the member as it was,
// then refuse fails and names it.
TEST(Record, AMemberOfTheWrongTypeIsSkippedOrRefused) {
    struct Case {
        const char *text, *refused;
    };
    for (auto [text, refused] : std::initializer_list<Case>{
             {R"({"text":1})", "sample: text must be a string"},
             {R"({"flag":"yes"})", "sample: flag must be a boolean"},
             {R"({"count":1.5})", "sample: count must be a whole number"},
             // numbers the member cannot hold, never wrapped into it (4294967297 would become 1)
             {R"({"small":4294967297})", "sample: small must be a whole number"},
             {R"({"small":-2147483649})", "sample: small must be a whole number"},
             {R"({"small":3e10})", "sample: small must be a whole number"},
             {R"({"count":18446744073709551615})", "sample: count must be a whole number"},
             {R"({"ratio":"1"})", "sample: ratio must be a number"},
             {R"({"names":["a",2]})", "sample: names must be a list of strings"},
         }) {
        SCOPED_TRACE(text);
        // Every member starts with a value that a partial decode would disturb: for ["a",2] the
        // list must stay {"x"} and not become {"a"}.
        Sample s{"keep", false, 9, 1, "", {"x"}, 0};
        ASSERT_TRUE(record::decode(json::parse(text), s, kSample, record::WrongType::skip));
        EXPECT_EQ(record::encode(s, kSample).dump(),
                  R"({"text":"keep","flag":false,"count":9,"ratio":1,"names":["x"]})");
        // The last argument is put in front of the error message.
        auto r = record::decode(json::parse(text), s, kSample, record::WrongType::refuse, "sample: ");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, refused);
    }
}
