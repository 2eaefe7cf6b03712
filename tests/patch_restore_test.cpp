// Going back to the previous patch from its backup and forward again, and what an installation keeps for
// it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "patch/apply.h"
#include "patch/restore.h"
#include "platform/platform.h"
#include "support/restore_fixture.h"
#include "support/testutil.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;
using namespace restore_fixture;

// The old package is built from a manifest with a fixed build date so that the kept record can be
// compared as exact text. The first installation has no record to put aside, so no backup folder
// appears; the second one puts the 1.2.0 record and the replaced file under .backup/1.2.0.
TEST_F(RestoreTest, AnInstallationKeepsTheRecordItReplacesBesideItsBackup) {
    PatchManifest m = manifestFor("1.2.0", {{"mrf.exe", "old"}});
    m.BuildDate = "2026-01-02T03:04:05Z";
    writePackage(tmp / "old.zip", m, {{"mrf.exe", "old"}});
    ASSERT_TRUE(ApplyPatch(tmp / "old.zip", install, {}));
    EXPECT_FALSE(platform::pathExists(install + "/.backup")) << "a first installation replaces no record";

    installVersion("1.3.0", {{"mrf.exe", "new"}});
    // The kept record is the whole 1.2.0 manifest with replaced_by added, which ties the backup to
    // the version that took its place. A restore compares that field with the installed version
    // and refuses when they differ. The size of 3 is the length of "old".
    EXPECT_EQ(readText(install + "/.backup/1.2.0/installed.json"), R"({
  "name": "MRF PC Port",
  "version": "1.2.0",
  "build_date": "2026-01-02T03:04:05Z",
  "min_launcher": "",
  "notes": "",
  "files": [
    {
      "path": "mrf.exe",
      "size": 3,
      "sha256": "cba06b5736faf67e54b07b561eae94395e774c517a7d910a54369e1263ccfbd4"
    }
  ],
  "replaced_by": "1.3.0"
})");
    EXPECT_EQ(readText(install + "/.backup/1.2.0/mrf.exe"), "old");
}

// Both records are captured right after their installation, so each later restore can be held to
// the exact text and not just to the version number.
TEST_F(RestoreTest, GoesBackWithAddedChangedAndRemovedFilesThenForwardAgain) {
    installVersion("1.2.0", kOlder);
    const std::string olderRecord = record();
    installVersion("1.3.0", kNewer);
    const std::string newerRecord = record();
    // Written after both installations, so any restore that replaced or moved the settings would
    // change this text. It is read back on its own because the comparison with the files of 1.2.0
    // does not cover it.
    writeText(install + "/mrf_settings.ini", "the player's own\n");
    expectPrevious(previous(), "1.2.0");

    auto r = restore("1.2.0");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->Version, "1.2.0");
    EXPECT_EQ(inPlace(install), filesOf(kOlder));
    EXPECT_EQ(record(), olderRecord);
    EXPECT_EQ(readText(install + "/mrf_settings.ini"), "the player's own\n")
        << "the settings are kept as they are";
    // The newer files that left their places wait in their own backup, with their record; the file both
    // versions share stays in place; the older backup's record is spent.
    Files kept = snapshot(install + "/.backup/1.3.0");
    // Erasing the record both proves that it was there and leaves only the patch's files for the
    // comparison below.
    EXPECT_EQ(kept.erase("installed.json"), 1u);
    Files newer = filesOf(kNewer);
    newer.erase("same.dll");
    EXPECT_EQ(kept, newer);
    EXPECT_FALSE(platform::pathExists(install + "/.backup/1.2.0/installed.json"));

    struct Want {
        const char *stage, *detail;
    };
    // First comes one check for each of the six files of 1.2.0, then nine moves: five newer files
    // out, then four older ones in. same.dll and gone.dll are checked but not moved, as both are
    // already in place. The newer "data" is a file while the older version needs a folder of that
    // name, so it has to leave (4 / 9) before data/x.bin can arrive (8 / 9).
    const std::vector<Want> want = {
        {"Checking patch 1.2.0", "1 / 6  mrf.exe"},
        {"Checking patch 1.2.0", "2 / 6  bin/a.dll"},
        {"Checking patch 1.2.0", "3 / 6  same.dll"},
        {"Checking patch 1.2.0", "4 / 6  gone.dll"},
        {"Checking patch 1.2.0", "5 / 6  data/x.bin"},
        {"Checking patch 1.2.0", "6 / 6  mrf_settings.default.ini"},
        {"Restoring patch 1.2.0", "1 / 9  mrf.exe"},
        {"Restoring patch 1.2.0", "2 / 9  bin/a.dll"},
        {"Restoring patch 1.2.0", "3 / 9  bin/new.dll"},
        {"Restoring patch 1.2.0", "4 / 9  data"},
        {"Restoring patch 1.2.0", "5 / 9  mrf_settings.default.ini"},
        {"Restoring patch 1.2.0", "6 / 9  mrf.exe"},
        {"Restoring patch 1.2.0", "7 / 9  bin/a.dll"},
        {"Restoring patch 1.2.0", "8 / 9  data/x.bin"},
        {"Restoring patch 1.2.0", "9 / 9  mrf_settings.default.ini"},
        {"Patch 1.2.0 restored", ""},
    };
    // An assertion that ends the test, because the loop below indexes reports by the positions of
    // want.
    ASSERT_EQ(reports.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(reports[i].Stage, want[i].stage) << i;
        EXPECT_EQ(reports[i].Detail, want[i].detail) << i;
    }
    // Index 5 is the last of the six checks, where all bytes to be checked must have been counted.
    EXPECT_EQ(reports[5].BytesDone, reports[5].BytesTotal);
    EXPECT_DOUBLE_EQ(reports.back().Percent, 100);

    // Forward again, without a package: the newer version whole, the older one in its backup again.
    expectPrevious(previous(), "1.3.0");
    r = restore("1.3.0");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(inPlace(install), filesOf(kNewer));
    EXPECT_EQ(record(), newerRecord);
    expectPrevious(previous(), "1.2.0");
    // A second trip back shows that going forward made a full backup of 1.2.0 again, including the
    // record that the first restore had spent.
    ASSERT_TRUE(restore("1.2.0"));
    EXPECT_EQ(inPlace(install), filesOf(kOlder));

    // A normal update still works, and then offers the version it replaced.
    installVersion("1.4.0", {{"mrf.exe", "exe of 1.4.0"}});
    expectPrevious(previous(), "1.2.0");
    EXPECT_EQ(readText(install + "/mrf.exe"), "exe of 1.4.0");
}

// Every refusal comes before anything changes, naming the first file or record that stands in the way.
TEST_F(RestoreTest, RefusesBeforeAnythingMoves) {
    // The two installations are made once, and each case spoils its own copy, so no case sees the
    // damage done by another.
    const std::string base = tmp / "base";
    installVersion("1.2.0", kOlder, base);
    installVersion("1.3.0", kNewer, base);
    struct Case {
        const char *what;
        std::function<void(const std::string &)> spoil;
        std::string version, want;
    };
    // Each case pairs one change with the exact message it must cause. gone.dll has no backup
    // copy, since 1.3.0 does not list it and left it in place; the check therefore looks at the
    // file in place, and an edit there is refused in the same words as a damaged backup.
    const std::vector<Case> cases = {
        {"a backup file changed",
         [](const std::string &d) { writeText(d + "/.backup/1.2.0/bin/a.dll", "a of 1.2.X"); }, "1.2.0",
         "cannot restore patch 1.2.0: bin/a.dll is missing from its backup or changed"},
        {"a backup file missing", [](const std::string &d) { fs::remove(d + "/.backup/1.2.0/data/x.bin"); },
         "1.2.0", "cannot restore patch 1.2.0: data/x.bin is missing from its backup or changed"},
        {"a file the newer patch left alone, changed",
         [](const std::string &d) { writeText(d + "/gone.dll", "only in 1.2.0, edited"); }, "1.2.0",
         "cannot restore patch 1.2.0: gone.dll is missing from its backup or changed"},
        {"going forward, a file of the player's in the folder the newer file replaces",
         [](const std::string &d) {
             // Going back first turns data into a folder, because 1.2.0 holds data/x.bin. The
             // player's file beside it then stops 1.3.0 from putting its own plain file "data"
             // there, as the folder could not be removed without losing that file.
             ASSERT_TRUE(RestorePatch(d, "1.2.0", {}));
             writeText(d + "/data/mine.txt", "the player's");
         },
         "1.3.0", "cannot restore patch 1.3.0: data is a folder holding other files"},
        {"no backup of that version", [](const std::string &) {}, "1.1.0",
         "there is no backup of patch 1.1.0 to restore"},
        {"the version installed", [](const std::string &) {}, "1.3.0", "patch 1.3.0 is the one installed"},
        {"a backup another version replaced",
         [](const std::string &d) {
             // Rewrites the record with the same manifest but another replacing version, so only
             // the link to the installed 1.3.0 is broken.
             auto r = ReadBackupRecord(d + "/.backup/1.2.0");
             ASSERT_TRUE(WriteBackupRecord(d + "/.backup/1.2.0", r->manifest, "9.9"));
         },
         "1.2.0", "the backup of patch 1.2.0 was made when 9.9 replaced it, but 1.3.0 is installed"},
        {"no installed record", [](const std::string &d) { fs::remove(d + "/installed.json"); }, "1.2.0",
         "no patch is recorded as installed here, so there is none to go back from"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = tmp / "case";
        fs::remove_all(dir);
        fs::copy(base, dir, fs::copy_options::recursive);
        c.spoil(dir);
        // Taken after the spoiling, so the comparison at the end covers only what the refused
        // restore itself did.
        const Files before = snapshot(dir);
        auto r = restore(c.version, dir);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.want);
        EXPECT_EQ(snapshot(dir), before);
    }
}

// What is offered depends on which version each backup's record says replaced it, so the offer
// moves along with every installation and restore below.
TEST_F(RestoreTest, OffersTheBackupTheInstalledVersionReplaced) {
    EXPECT_FALSE(previous()) << "nothing installed";
    installVersion("1.1.0", {{"mrf.exe", "exe of 1.1.0"}, {"a.dll", "a of 1.1.0"}});
    EXPECT_FALSE(previous()) << "the first installation has nothing to go back to";
    installVersion("1.2.0", kOlder);
    expectPrevious(previous(), "1.1.0");
    installVersion("1.3.0", kNewer);
    expectPrevious(previous(), "1.2.0");
    // Installing 1.3.0 over itself must not make 1.3.0 its own way back, nor lose the link from
    // 1.2.0 to it.
    installVersion("1.3.0", kNewer);  // the same version again
    expectPrevious(previous(), "1.2.0");

    // Back to 1.2.0: both 1.1.0 and 1.3.0 were replaced by it; the newer backup is offered.
    fs::last_write_time(install + "/.backup/1.1.0/installed.json",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    ASSERT_TRUE(restore("1.2.0"));
    expectPrevious(previous(), "1.3.0");

    // The newer version installed from its package again: its kept backup is spent.
    installVersion("1.3.0", kNewer);
    expectPrevious(previous(), "1.2.0");
    EXPECT_FALSE(platform::pathExists(install + "/.backup/1.3.0/installed.json"));

    // A file of the backup gone (one whose size differs from the file in its place): nothing to offer.
    fs::remove(install + "/.backup/1.2.0/mrf.exe");
    EXPECT_FALSE(previous());
}

// The name is refused whatever its case, since on a file system that ignores case both spellings
// are the same file and the patch would overwrite the record. The message repeats the spelling the
// patch used.
TEST_F(RestoreTest, InstallationRefusesAPatchListingTheRecordsName) {
    for (const char *name : {"installed.json", "Installed.JSON"}) {
        auto r = ApplyPatch(package("1.3.0", {{"mrf.exe", "exe"}, {name, "{}"}}), install, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message,
                  std::string("patch lists ") + name +
                      " - that name belongs to the launcher's record of the installed patch");
        // mrf.exe is listed before the refused name, so its absence shows that the list is checked
        // before any file is placed.
        EXPECT_FALSE(platform::pathExists(install + "/mrf.exe"));
    }
}
