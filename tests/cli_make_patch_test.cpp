/*
 * Runs the built launcher in its --make-patch mode on small build folders and checks the exit
 * code, the printed listing, the checksum list beside the package and the notes in the manifest.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "patch/manifest.h"
#include "platform/platform.h"
#include "support/testutil.h"
#include "support/zip_builder.h"

TEST(MakePatchMode, ListsTheFilesAndWritesTheChecksumList) {
    TempDir dir;
    // 1048576 bytes is 1024 * 1024, so the summary reads 1.0 MB; the 3 bytes of a.dll vanish in
    // the rounding.
    std::string exe(1048576, 'x');
    writeText(dir / "build/mrf.exe", exe);
    writeText(dir / "build/a.dll", "abc");
    std::string out = dir / "out.zip";

    auto r = runLauncher({"--make-patch", dir / "build", "1.0", out, "fixes", "and", "speed"});
    ASSERT_EQ(r.code, 0) << r.out;
    std::string exeSum = sha256Hex(exe);
    // A known answer: the digest of "abc", as sha256sum prints it.
    std::string libSum = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    std::string summary = "patch 1.0: 2 files, 1.0 MB -> " + out + "\n";
    // The screen shows the first 16 digits of a digest, the .txt file all 64. a.dll comes first
    // although mrf.exe was written first.
    EXPECT_EQ(r.out, fmt::format("  {:<40} {:>10}  {}\n  {:<40} {:>10}  {}\n", "a.dll", 3,
                                 libSum.substr(0, 16), "mrf.exe", 1048576, exeSum.substr(0, 16)) +
                         summary);
    EXPECT_EQ(readText(out + ".txt"), libSum + "  3  a.dll\n" + exeSum + "  1048576  mrf.exe\n" + summary);
    EXPECT_EQ(modeBits(out + ".txt"), 0644u & ~0022u);

    auto m = ReadPatchManifest(out);
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->Notes, "fixes and speed");
}

TEST(MakePatchMode, ReportsFailure) {
    TempDir dir;
    writeText(dir / "build/a.dll", "lib");
    auto r = runLauncher({"--make-patch", dir / "build", "1.0", dir / "out.zip"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "make-patch failed: " + dir / "build" + " has no mrf.exe - build the port first\n");
}
