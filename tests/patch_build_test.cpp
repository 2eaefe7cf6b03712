/*
 * Runs MakePatch on small fake build folders inside a temporary directory. The success case
 * follows one package through three views: the manifest MakePatch returns, the raw zip entries
 * collected by readAll, and the manifest ReadPatchManifest gets back from the finished file.
 * Failure cases compare the whole error message, and those that refuse the build's contents also
 * require that out.zip does not exist. The fixtures need POSIX file names and symlinks.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "patch/build.h"
#include "patch/zip.h"
#include "platform/platform.h"
#include "support/testutil.h"
#include "support/zip_builder.h"

namespace {

struct Entry {
    ZipEntryInfo info;
    std::string data;
};

// EXPECT is used because ASSERT needs a function returning void. A zip that cannot be opened
// records a failure and yields an empty list, which the caller's size check then catches.
std::vector<Entry> readAll(const std::string &zipPath) {
    std::vector<Entry> out;
    auto zip = ZipReader::open(zipPath);
    EXPECT_TRUE(zip) << zip.error().message;
    if (!zip) return out;
    for (uint64_t i = 0; i < zip->count(); ++i) {
        auto info = zip->entry(i);
        EXPECT_TRUE(info);
        auto r = zip->openEntry(i);
        EXPECT_TRUE(r);
        std::string data;
        char buf[4096];
        for (;;) {
            auto n = r->read(buf);
            EXPECT_TRUE(n) << n.error().message;
            if (!n || *n == 0) break;
            data.append(buf, *n);
        }
        out.push_back({*info, data});
    }
    return out;
}

}  // namespace

TEST(MakePatch, PacksTheExecutableLibrariesAndDefaultSettingsInOrder) {
    TempDir dir;
    std::string build = dir / "build";
    // The mixed case shows that the executable and the .dll ending are matched in any case, while
    // the packed names keep their spelling.
    writeText(build + "/MRF.EXE", "exe");
    writeText(build + "/beta.DLL", "beta");
    writeText(build + "/Alpha.dll", "alpha");
    writeText(build + "/readme.txt", "not packed");
    writeText(build + "/plugins/extra.dll", "not packed either");
    writeText(build + "/mrf_settings.ini", "[Display]\nwidth=1280\n");
    std::time_t before = std::time(nullptr);

    auto m = MakePatch(build, "1.4.0", "fixes and speed", dir / "out.zip");
    ASSERT_TRUE(m) << m.error().message;

    EXPECT_EQ(m->Name, "MRF PC Port");
    EXPECT_EQ(m->Version, "1.4.0");
    EXPECT_EQ(m->MinLauncher, "1.0.0");
    EXPECT_EQ(m->Notes, "fixes and speed");
    EXPECT_EQ(m->BuildDate.size(), 20u) << m->BuildDate;  // 2024-05-01T12:30:00Z
    EXPECT_TRUE(m->BuildDate.ends_with("Z") && m->BuildDate[10] == 'T') << m->BuildDate;
    // Plain byte order: 'A' is 65, 'M' 77, 'b' 98 and 'm' 109, so MRF.EXE precedes beta.DLL, which
    // an order ignoring case would reverse. The settings keep their text but ship under another
    // name.
    std::vector<std::pair<std::string, std::string>> want = {
        {"Alpha.dll", "alpha"},
        {"MRF.EXE", "exe"},
        {"beta.DLL", "beta"},
        {"mrf_settings.default.ini", "[Display]\nwidth=1280\n"}};
    ASSERT_EQ(m->Files.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(m->Files[i].Path, want[i].first);
        EXPECT_EQ(m->Files[i].Size, int64_t(want[i].second.size()));
        EXPECT_EQ(m->Files[i].SHA256, sha256Hex(want[i].second));
    }

    // The archive: the file entries in order, Deflate, stamped now; then patch.json without a time.
    auto entries = readAll(dir / "out.zip");
    ASSERT_EQ(entries.size(), want.size() + 1);
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(entries[i].info.name, "files/" + want[i].first);
        EXPECT_EQ(entries[i].data, want[i].second);
        EXPECT_EQ(entries[i].info.method, 8);
        // DOS times in a zip count in steps of two seconds, so a stamp may even fall just before
        // the start time.
        EXPECT_LE(std::abs(entries[i].info.mtime - before), 5);
    }
    EXPECT_EQ(entries.back().info.name, "patch.json");
    EXPECT_EQ(entries.back().info.method, 8);
    // The bound is 346,896,000 seconds after 1970, in late December 1980, so a current stamp would
    // fail here.
    EXPECT_LT(entries.back().info.mtime, 365 * 86400 * 11);  // the zero DOS date, 1980

    auto back = ReadPatchManifest(dir / "out.zip");
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(EncodeManifest(*back), EncodeManifest(*m));
}

TEST(MakePatch, RefusesABuildFolderWithoutTheGame) {
    TempDir dir;
    writeText(dir / "build/a.dll", "lib");
    // A name that merely starts with mrf.exe does not count as the game.
    writeText(dir / "build/mrf.exe.bak", "old");
    auto m = MakePatch(dir / "build", "1.0", "", dir / "out.zip");
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message, dir / "build" + " has no mrf.exe - build the port first");
    EXPECT_FALSE(platform::pathExists(dir / "out.zip"));
}

TEST(MakePatch, ReturnsFileSystemErrorsUnchanged) {
    TempDir dir;
    writeText(dir / "build/mrf.exe", "exe");
    struct Case {
        const char *what;
        std::string build, out, want;
    };
    for (const Case &c : std::vector<Case>{
             {"missing build folder", dir / "nope", dir / "out.zip",
              "open " + dir / "nope" + ": No such file or directory"},
             {"output in a missing folder", dir / "build", dir / "no/out.zip",
              "open " + dir / "no/out.zip" + ": No such file or directory"},
         }) {
        SCOPED_TRACE(c.what);
        auto m = MakePatch(c.build, "1.0", "", c.out);
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().message, c.want);
    }
    // An unreadable library fails after the output was created.
    ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "build/x.dll").c_str()), 0);
    auto m = MakePatch(dir / "build", "1.0", "", dir / "out.zip");
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message, "open " + dir / "build/x.dll" + ": No such file or directory");
}

TEST(MakePatch, RefusesNamesThatCouldNotBeInstalled) {
    struct Case {
        const char *name, *want;
    };
    // The first three names get the error safeRel gives. The fourth would pass safeRel as
    // sub/file.dll, so it needs a refusal of its own, whose message quotes the name with its
    // backslash doubled.
    for (auto [name, want] : std::initializer_list<Case>{
             {"a:b.dll", "unsafe path in patch: a:b.dll"},
             {"a\\..\\..\\x.dll", "unsafe path in patch: a\\..\\..\\x.dll"},
             {"\\\\srv\\s\\x.dll", "unsafe path in patch: \\\\srv\\s\\x.dll"},
             // Installed as sub/file.dll, not as the top-level file it is here.
             {"sub\\file.dll",
              "file name \"sub\\\\file.dll\" holds a backslash, which Windows takes as a folder separator"},
         }) {
        SCOPED_TRACE(name);
        // A fresh folder per case keeps one bad name from causing the next case's error.
        TempDir dir;
        writeText(dir / "build/mrf.exe", "exe");
        writeText(dir / (std::string("build/") + name), "lib");
        auto m = MakePatch(dir / "build", "1.0", "", dir / "out.zip");
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().message, want);
        EXPECT_FALSE(platform::pathExists(dir / "out.zip"));
    }
}
