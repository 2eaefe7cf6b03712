/*
 * Pins down how patch manifests are read, written and checked. Zip fixtures go through
 * ReadPatchManifest, which finds patch.json in the archive and refuses a manifest without a
 * version or files; bare JSON text goes to DecodeManifest, which leaves such gaps alone.
 * EncodeManifest is held to its exact output and then decoded again. The last tests cover the
 * installed record, where a bad file simply reads as nothing, and safeRel, which turns a manifest
 * path into a clean relative one or refuses it.
 */
#include <gtest/gtest.h>

#include "patch/manifest.h"
#include "support/testutil.h"
#include "support/zip_builder.h"

namespace {

// Unknown keys appear at the top level, with nested lists and objects that must be skipped whole,
// and inside a file record. "AB" is no real digest: reading returns the hash text as written,
// without checking its form.
const char *kGoodJson = R"({"NAME":"MRF PC Port","Version":"1.3.0","extra":{"x":[1,{"y":2}]},
  "Files":[{"PATH":"mrf.exe","Size":3,"Sha256":"AB","comment":"ignored"}]})";

// Puts patch.json after a file entry, so the reader has to look past the first one. The returned
// path lies inside dir and is good only while that TempDir lives.
std::string packageWithManifest(const TempDir &dir, const std::string &manifestText, ZipMethod method) {
    std::string zip = dir / "p.zip";
    writeZip(zip, {{"files/mrf.exe", "abc", method}, {"patch.json", manifestText, method}});
    return zip;
}

}  // namespace

TEST(ReadPatchManifest, ReadsKeysInAnyCaseAndIgnoresUnknownOnes) {
    for (ZipMethod method : {ZipMethod::Store, ZipMethod::Deflate}) {
        TempDir dir;
        auto m = ReadPatchManifest(packageWithManifest(dir, kGoodJson, method));
        ASSERT_TRUE(m) << m.error().message;
        EXPECT_EQ(m->Name, "MRF PC Port");
        EXPECT_EQ(m->Version, "1.3.0");
        ASSERT_EQ(m->Files.size(), 1u);
        EXPECT_EQ(m->Files[0].Path, "mrf.exe");
        EXPECT_EQ(m->Files[0].Size, 3);
        EXPECT_EQ(m->Files[0].SHA256, "AB");
    }
}

TEST(ReadPatchManifest, ReadsOnlyTheFirstJsonValue) {
    TempDir dir;
    // Parsing stops at the closing brace of the first value, so the broken text behind it raises
    // no error.
    auto m = ReadPatchManifest(
        packageWithManifest(dir, std::string(kGoodJson) + " trailing {garbage", ZipMethod::Deflate));
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->Version, "1.3.0");
}

TEST(ReadPatchManifest, TheFirstOfTwoManifestEntriesCounts) {
    TempDir dir;
    std::string zip = dir / "p.zip";
    writeZip(zip, {{"patch.json", R"({"version":"1.0","files":[{"path":"a"}]})"},
                   {"patch.json", R"({"version":"2.0","files":[{"path":"a"}]})"}});
    auto m = ReadPatchManifest(zip);
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->Version, "1.0");
}

TEST(ReadPatchManifest, RefusesBadManifestsWithTheirMessages) {
    struct Case {
        const char *what;
        std::vector<ZipFixtureEntry> entries;
        std::string wantPrefix;
    };
    const std::string noManifest = "this zip is not an MRF port patch (no patch.json)";
    // Meant for JSON that parses but holds too little. Null counts as absent, so a manifest that
    // is just null ends here and not under the invalid ones.
    const std::string empty = "patch.json has no version or no files";
    const std::string invalid = "patch.json is invalid: ";
    // The entry name must match patch.json exactly, case and folder included, although the keys
    // inside match in any case.
    std::vector<Case> cases = {
        {"manifest in a folder", {{"sub/patch.json", kGoodJson}}, noManifest},
        {"manifest name in another case", {{"Patch.json", kGoodJson}}, noManifest},
        {"no files", {{"patch.json", R"({"version":"1.0","files":[]})"}}, empty},
        {"null files", {{"patch.json", R"({"version":"1.0","files":null})"}}, empty},
        {"no version", {{"patch.json", R"({"version":"","files":[{"path":"a"}]})"}}, empty},
        {"null manifest", {{"patch.json", "null"}}, empty},
        {"size in quotes", {{"patch.json", R"({"version":"1","files":[{"path":"a","size":"3"}]})"}}, invalid},
        {"fractional size",
         {{"patch.json", R"({"version":"1","files":[{"path":"a","size":3.5}]})"}},
         invalid},
        {"size past 64 bits",
         {{"patch.json", R"({"version":"1","files":[{"size":9223372036854775808}]})"}},
         invalid},
        {"version as number", {{"patch.json", R"({"version":1,"files":[{"path":"a"}]})"}}, invalid},
        {"files as object", {{"patch.json", R"({"version":"1","files":{"path":"a"}})"}}, invalid},
        {"file as string", {{"patch.json", R"({"version":"1","files":["a"]})"}}, invalid},
        {"manifest as list", {{"patch.json", R"([{"version":"1"}])"}}, invalid},
        {"not JSON", {{"patch.json", "version: 1"}}, invalid},
        {"truncated JSON", {{"patch.json", R"({"version":"1","files":[{"path")"}}, invalid},
        {"empty manifest", {{"patch.json", ""}}, invalid},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeZip(dir / "p.zip", c.entries);
        auto m = ReadPatchManifest(dir / "p.zip");
        ASSERT_FALSE(m);
        EXPECT_TRUE(m.error().message.starts_with(c.wantPrefix)) << m.error().message;
        // A bare prefix would pass the check above, so this demands that a reason follows it.
        if (c.wantPrefix == invalid) {
            EXPECT_GT(m.error().message.size(), invalid.size());
        }
    }
}

TEST(ReadPatchManifest, RefusesWhatIsNotAnIntactZip) {
    TempDir dir;
    writeText(dir / "text.zip", "this is not a zip archive at all");
    writeText(dir / "empty.zip", "");
    writePackage(dir / "cd.zip", "1.0", {{"mrf.exe", "abc"}});
    damageCentralDirectory(dir / "cd.zip");
    // missing.zip is never written: a file that is not there gets the same wording as a damaged
    // one. The fixed text is 25 characters with its closing bracket, so a size above 26 leaves at
    // least two for the reason.
    for (const char *name : {"text.zip", "empty.zip", "cd.zip", "missing.zip"}) {
        SCOPED_TRACE(name);
        auto m = ReadPatchManifest(dir / name);
        ASSERT_FALSE(m);
        const std::string &msg = m.error().message;
        EXPECT_TRUE(msg.starts_with("not a valid patch file (") && msg.ends_with(")") && msg.size() > 26)
            << msg;
    }
}

TEST(ReadPatchManifest, ReportsADamagedManifestEntry) {
    TempDir dir;
    std::string big =
        R"({"version":"1.0","files":[{"path":"a","size":1}],"notes":")" + std::string(5000, 'n') + "\"}";
    // Stored, the entry's bytes are the JSON text itself, so the flipped byte changes one
    // character of it. In Deflate data the same flip could break the stream before the CRC is
    // compared.
    writeZip(dir / "p.zip", {{"patch.json", big, ZipMethod::Store}});
    flipEntryByte(dir / "p.zip", "patch.json");  // lands inside the notes: the JSON stays valid, the CRC not
    auto m = ReadPatchManifest(dir / "p.zip");
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().message.starts_with("patch.json is invalid: ")) << m.error().message;
}

// Decoding checks that a size fits in int64_t, not that it makes sense: -5 and INT64_MAX come
// through unchanged, and -0 becomes 0. The records also lack a path, which is no error at this
// level.
TEST(DecodeManifest, KeepsGiantAndNegativeSizesForTheInstallerToRefuse) {
    auto m =
        DecodeManifest(R"({"version":"1","files":[{"size":-5},{"size":9223372036854775807},{"size":-0}]})");
    ASSERT_TRUE(m) << m.error().message;
    ASSERT_EQ(m->Files.size(), 3u);
    EXPECT_EQ(m->Files[0].Size, -5);
    EXPECT_EQ(m->Files[1].Size, INT64_MAX);
    EXPECT_EQ(m->Files[2].Size, 0);
}

TEST(DecodeManifest, NamesWhyASizeIsNoInteger) {
    struct Case {
        const char *size, *want;
    };
    // The spelling decides, not the value: 3.0 and 1e3 are whole numbers yet refused. The range
    // cases sit one past each end of int64_t, plus 2^64, which would wrap to 0 in unsigned 64-bit
    // arithmetic. Files are counted from 1 in the message.
    for (auto [size, want] : std::initializer_list<Case>{
             {"3.5", "a number with a fraction or exponent"},
             {"3.0", "a number with a fraction or exponent"},
             {"1e3", "a number with a fraction or exponent"},
             {"9223372036854775808", "a number out of range"},
             {"18446744073709551616", "a number out of range"},
             {"-9223372036854775809", "a number out of range"},
         }) {
        SCOPED_TRACE(size);
        auto m = DecodeManifest(std::string(R"({"version":"1","files":[{"size":)") + size + "}]}");
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().message, std::string("\"size\" of file 1 cannot be ") + want);
    }
}

TEST(DecodeManifest, TheLastOfKeysThatDifferInCaseWinsAndNullIsAbsent) {
    // The later "FILES" replaces the earlier list instead of adding to it, so x is gone. The null
    // inside it still takes a place, as a record with an empty path, whereas the null "NOTES"
    // leaves "kept" alone.
    auto m = DecodeManifest(R"({"version":"1","Version":"2","notes":"kept","NOTES":null,
        "files":[{"path":"x"}],"FILES":[{"path":"y"},null]})");
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->Version, "2");
    EXPECT_EQ(m->Notes, "kept");
    ASSERT_EQ(m->Files.size(), 2u);
    EXPECT_EQ(m->Files[0].Path, "y");
    EXPECT_EQ(m->Files[1].Path, "");
}

TEST(EncodeManifest, WritesEveryKeyInRecordOrderWithTwoSpaces) {
    PatchManifest m;
    m.Name = "MRF PC Port";
    m.Version = "1.3.0";
    m.Notes = "line\n\"quoted\"";
    m.Files = {{"bin/x.dll", 12, "ab"}};
    // The comparison is exact: empty fields are written too, and no newline follows the last
    // brace. In the raw string \n is two characters, the JSON escape, which decoding turns back
    // into a line break.
    EXPECT_EQ(EncodeManifest(m), R"({
  "name": "MRF PC Port",
  "version": "1.3.0",
  "build_date": "",
  "min_launcher": "",
  "notes": "line\n\"quoted\"",
  "files": [
    {
      "path": "bin/x.dll",
      "size": 12,
      "sha256": "ab"
    }
  ]
})");
    auto back = DecodeManifest(EncodeManifest(m));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Notes, m.Notes);
    EXPECT_EQ(back->Files[0].Size, 12);
}

TEST(ReadInstalledManifest, ReadsTheRecordOrNothing) {
    TempDir dir;
    // Has to come first, while the folder holds no installed.json yet.
    EXPECT_FALSE(ReadInstalledManifest(dir.path()));  // missing
    for (const char *bad : {"", "{not json", "[1,2]", R"({"version":5})"}) {
        writeText(dir / "installed.json", bad);
        EXPECT_FALSE(ReadInstalledManifest(dir.path())) << bad;
    }
    // The record is not checked further: no files is fine.
    writeText(dir / "installed.json", R"({"Version":"1.2.0"})");
    // ReadPatchManifest would refuse this same text for having no files.
    auto m = ReadInstalledManifest(dir.path());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Version, "1.2.0");
    EXPECT_TRUE(m->Files.empty());
}

TEST(SafeRel, CleansPathsAndRefusesThoseThatLeaveTheFolder) {
    struct Case {
        const char *in, *want;  // want nullptr: refused
    };
    // Both slashes separate parts; empty parts and "." drop out, and ".." removes the part before
    // it, so a\.\b\..\c.dll becomes a/c.dll. Refused are paths that climb above the start, are
    // absolute, hold a colon or come to nothing, as a/.. does. "..x.dll" is refused as well,
    // though it climbs nowhere.
    for (auto [in, want] : std::initializer_list<Case>{
             {"bin/x.dll", "bin/x.dll"},
             {"a/../b.dll", "b.dll"},
             {"./a//b/./c.dll", "a/b/c.dll"},
             {"bin/", "bin"},
             {"sub\\file.dll", "sub/file.dll"},  // a backslash separates folders, as on Windows
             {"a\\.\\b\\..\\c.dll", "a/c.dll"},
             {"../x.dll", nullptr},
             {"a/../../x.dll", nullptr},
             {"/etc/passwd", nullptr},
             {"C:\\x.dll", nullptr},
             {"C:x.dll", nullptr},
             {"\\\\server\\share\\x.dll", nullptr},
             {"\\x.dll", nullptr},
             {"a\\..\\..\\x.dll", nullptr},
             {"..\\x.dll", nullptr},
             {"x.dll:stream", nullptr},
             {"..x.dll", nullptr},
             {"..", nullptr},
             {"", nullptr},
             {"a/..", nullptr},
         }) {
        SCOPED_TRACE(in);
        auto r = safeRel(in);
        if (want) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(*r, want);
        } else {
            ASSERT_FALSE(r);
            // The message repeats the path as it was given, not its cleaned form.
            EXPECT_EQ(r.error().message, std::string("unsafe path in patch: ") + in);
        }
    }
}
