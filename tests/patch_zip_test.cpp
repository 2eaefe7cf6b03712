/*
 * Builds small archives in a temporary folder and reads them back through ZipReader, then has
 * ZipWriter fail on a vanished source. Reading goes from open to entry or openEntry by index, then
 * through repeated reads until one returns 0 bytes, and ends with close. Damage to an entry's data
 * surfaces as an error from read, not from opening.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "patch/zip.h"
#include "platform/platform.h"
#include "support/system_message.h"
#include "support/testutil.h"
#include "support/zip_builder.h"

// The name b.txt appears twice on purpose: entries are told apart by index, and a lookup by name
// gives the first.
TEST(ZipReader, ListsEntriesInDirectoryOrderAndStreamsThemInChunks) {
    TempDir dir;
    std::string big(200000, 'a');
    // Every seventh byte becomes a digit ('0', '7', '4' and so on), so a chunk lost or repeated is
    // likely to show.
    for (size_t i = 0; i < big.size(); i += 7)
        big[i] = char('0' + i % 10);
    writeZip(dir / "z.zip", {{"b.txt", big, ZipMethod::Deflate},
                             {"a/", "", ZipMethod::Store},
                             {"b.txt", "second", ZipMethod::Store}});
    auto zip = ZipReader::open(dir / "z.zip");
    ASSERT_TRUE(zip) << zip.error().message;
    ASSERT_EQ(zip->count(), 3u);
    struct Want {
        const char *name;
        uint16_t method;
        std::string data;
        bool isDir;
    };
    std::vector<Want> want = {{"b.txt", 8, big, false}, {"a/", 0, "", true}, {"b.txt", 0, "second", false}};
    for (uint64_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto info = zip->entry(i);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->name, want[i].name);
        EXPECT_EQ(info->method, want[i].method);
        EXPECT_EQ(info->size, want[i].data.size());
        EXPECT_EQ(info->isDir, want[i].isDir);
        auto r = zip->openEntry(i);
        ASSERT_TRUE(r);
        std::string got;
        // Seven bytes force the 200000-byte entry through at least 28572 reads, so the stream must
        // keep its state between calls.
        char buf[7];
        for (;;) {
            auto n = r->read(buf);
            ASSERT_TRUE(n) << n.error().message;
            if (*n == 0) break;
            got.append(buf, *n);
        }
        EXPECT_EQ(got, want[i].data);
        EXPECT_TRUE(r->close());
    }
    EXPECT_EQ(zip->findFirst("b.txt"), 0u);
    // Lookup by name is case-sensitive.
    EXPECT_FALSE(zip->findFirst("B.txt"));
}

TEST(ZipReader, ReportsDamagedEntryData) {
    for (ZipMethod method : {ZipMethod::Store, ZipMethod::Deflate}) {
        TempDir dir;
        std::string data;
        for (int i = 0; i < 20000; ++i)
            data += std::to_string(i * 7919 % 10007) + ",";
        writeZip(dir / "z.zip", {{"d.bin", data, method}});
        flipEntryByte(dir / "z.zip", "d.bin");
        auto zip = ZipReader::open(dir / "z.zip");
        ASSERT_TRUE(zip);
        auto r = zip->openEntry(0);
        ASSERT_TRUE(r);
        char buf[4096];
        // The loop ends on an error or on a 0 that means the end; only the error is accepted, so
        // damaged data may not pass as a normal end.
        Result<size_t> n;
        do
            n = r->read(buf);
        while (n && *n > 0);
        ASSERT_FALSE(n) << "damage went unnoticed";
        EXPECT_FALSE(n.error().message.empty());
    }
}

TEST(ZipWriter, ReturnsASourceErrorAsItIs) {
    TempDir dir;
    writeText(dir / "a.dll", "abc");
    auto zip = ZipWriter::create(dir / "out.zip");
    ASSERT_TRUE(zip) << zip.error().message;
    // Adding succeeds while the file exists; its content is not read until finish, which is where
    // the error must appear.
    ASSERT_TRUE(zip->addFile("files/a.dll", dir / "a.dll", ZipMethod::Deflate, std::nullopt));
    ASSERT_EQ(std::remove((dir / "a.dll").c_str()), 0);  // gone before the archive pulls it
    auto s = zip->finish();
    ASSERT_FALSE(s);
    EXPECT_TRUE(systemMessage(s.error().message, "open " + dir / "a.dll", SystemFault::NotFound));
    // A failed finish leaves no partial archive under the final name.
    EXPECT_FALSE(platform::pathExists(dir / "out.zip"));
}
