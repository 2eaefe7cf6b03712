// Going back to the previous patch from its backup and forward again, and what an installation keeps for
// it; both killed at every step of their way.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>

#include "patch/apply.h"
#include "patch/restore.h"
#include "platform/platform.h"
#include "support/testutil.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;

// Every regular file below root by its "/"-separated path, with its content.
Files snapshot(const std::string &root) {
    Files out;
    for (auto &e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out[fs::relative(e.path(), root).generic_string()] = readText(e.path().string());
    return out;
}

// The port's files in place: everything but the backups, the staging folder, the record and the player's
// settings.
Files inPlace(const std::string &install) {
    Files out;
    for (auto &[rel, data] : snapshot(install))
        if (!rel.starts_with(".backup/") && !rel.starts_with(".staging/") && rel != "installed.json" &&
            rel != "mrf_settings.ini")
            out[rel] = data;
    return out;
}

Files filesOf(const std::vector<PackageFile> &files) {
    Files out;
    for (const auto &f : files)
        out[f.path] = f.data;
    return out;
}

// Between the versions a file changes, one is added, one removed, one stays the same, and a folder
// becomes a file.
const std::vector<PackageFile> kOlder = {
    {"mrf.exe", "exe of 1.2.0"},      {"bin/a.dll", "a of 1.2.0"},
    {"same.dll", "the same in both"}, {"gone.dll", "only in 1.2.0"},
    {"data/x.bin", "x of 1.2.0"},     {"mrf_settings.default.ini", "[Display]\nwidth=1280\n"}};
const std::vector<PackageFile> kNewer = {{"mrf.exe", "exe of 1.3.0, longer"},
                                         {"bin/a.dll", "a of 1.3.0"},
                                         {"same.dll", "the same in both"},
                                         {"bin/new.dll", "added in 1.3.0"},
                                         {"data", "a file where 1.2.0 had a folder"},
                                         {"mrf_settings.default.ini", "[Display]\nwidth=1920\n"}};

class RestoreTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::string install = tmp / "install";
    std::vector<Progress> reports;

    std::string package(const std::string &version, const std::vector<PackageFile> &files) {
        std::string zip = tmp / ("patch-" + version + ".zip");
        writePackage(zip, version, files);
        return zip;
    }
    void installVersion(const std::string &version, const std::vector<PackageFile> &files,
                        const std::string &dir = {}) {
        auto r = ApplyPatch(package(version, files), dir.empty() ? install : dir, {});
        ASSERT_TRUE(r) << r.error().message;
    }
    Result<PatchManifest> restore(const std::string &version, const std::string &dir = {}) {
        reports.clear();
        return RestorePatch(dir.empty() ? install : dir, version,
                            [this](const Progress &p) { reports.push_back(p); });
    }
    std::optional<PreviousPatch> previous(const std::string &dir = {}) {
        return FindPreviousPatch(dir.empty() ? install : dir);
    }
    std::string record(const std::string &dir = {}) {
        return readText((dir.empty() ? install : dir) + "/installed.json");
    }
};

void expectPrevious(const std::optional<PreviousPatch> &p, const std::string &version,
                    bool interrupted = false) {
    ASSERT_TRUE(p) << "no previous patch, want " << version;
    EXPECT_EQ(p->version, version);
    EXPECT_EQ(p->interrupted, interrupted);
}

}  // namespace

TEST_F(RestoreTest, AnInstallationKeepsTheRecordItReplacesBesideItsBackup) {
    PatchManifest m = manifestFor("1.2.0", {{"mrf.exe", "old"}});
    m.BuildDate = "2026-01-02T03:04:05Z";
    writePackage(tmp / "old.zip", m, {{"mrf.exe", "old"}});
    ASSERT_TRUE(ApplyPatch(tmp / "old.zip", install, {}));
    EXPECT_FALSE(platform::pathExists(install + "/.backup")) << "a first installation replaces no record";

    installVersion("1.3.0", {{"mrf.exe", "new"}});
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

TEST_F(RestoreTest, GoesBackWithAddedChangedAndRemovedFilesThenForwardAgain) {
    installVersion("1.2.0", kOlder);
    const std::string olderRecord = record();
    installVersion("1.3.0", kNewer);
    const std::string newerRecord = record();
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
    EXPECT_EQ(kept.erase("installed.json"), 1u);
    Files newer = filesOf(kNewer);
    newer.erase("same.dll");
    EXPECT_EQ(kept, newer);
    EXPECT_FALSE(platform::pathExists(install + "/.backup/1.2.0/installed.json"));

    struct Want {
        const char *stage, *detail;
    };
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
    ASSERT_EQ(reports.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(reports[i].Stage, want[i].stage) << i;
        EXPECT_EQ(reports[i].Detail, want[i].detail) << i;
    }
    EXPECT_EQ(reports[5].BytesDone, reports[5].BytesTotal);
    EXPECT_DOUBLE_EQ(reports.back().Percent, 100);

    // Forward again, without a package: the newer version whole, the older one in its backup again.
    expectPrevious(previous(), "1.3.0");
    r = restore("1.3.0");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(inPlace(install), filesOf(kNewer));
    EXPECT_EQ(record(), newerRecord);
    expectPrevious(previous(), "1.2.0");
    ASSERT_TRUE(restore("1.2.0"));
    EXPECT_EQ(inPlace(install), filesOf(kOlder));

    // A normal update still works, and then offers the version it replaced.
    installVersion("1.4.0", {{"mrf.exe", "exe of 1.4.0"}});
    expectPrevious(previous(), "1.2.0");
    EXPECT_EQ(readText(install + "/mrf.exe"), "exe of 1.4.0");
}

// Every refusal comes before anything changes, naming the first file or record that stands in the way.
TEST_F(RestoreTest, RefusesBeforeAnythingMoves) {
    const std::string base = tmp / "base";
    installVersion("1.2.0", kOlder, base);
    installVersion("1.3.0", kNewer, base);
    struct Case {
        const char *what;
        std::function<void(const std::string &)> spoil;
        std::string version, want;
    };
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
             ASSERT_TRUE(RestorePatch(d, "1.2.0", {}));
             writeText(d + "/data/mine.txt", "the player's");
         },
         "1.3.0", "cannot restore patch 1.3.0: data is a folder holding other files"},
        {"no backup of that version", [](const std::string &) {}, "1.1.0",
         "there is no backup of patch 1.1.0 to restore"},
        {"the version installed", [](const std::string &) {}, "1.3.0", "patch 1.3.0 is the one installed"},
        {"a backup another version replaced",
         [](const std::string &d) {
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
        const Files before = snapshot(dir);
        auto r = restore(c.version, dir);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.want);
        EXPECT_EQ(snapshot(dir), before);
    }
}

TEST_F(RestoreTest, OffersTheBackupTheInstalledVersionReplaced) {
    EXPECT_FALSE(previous()) << "nothing installed";
    installVersion("1.1.0", {{"mrf.exe", "exe of 1.1.0"}, {"a.dll", "a of 1.1.0"}});
    EXPECT_FALSE(previous()) << "the first installation has nothing to go back to";
    installVersion("1.2.0", kOlder);
    expectPrevious(previous(), "1.1.0");
    installVersion("1.3.0", kNewer);
    expectPrevious(previous(), "1.2.0");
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

TEST_F(RestoreTest, InstallationRefusesAPatchListingTheRecordsName) {
    for (const char *name : {"installed.json", "Installed.JSON"}) {
        auto r = ApplyPatch(package("1.3.0", {{"mrf.exe", "exe"}, {name, "{}"}}), install, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message,
                  std::string("patch lists ") + name +
                      " - that name belongs to the launcher's record of the installed patch");
        EXPECT_FALSE(platform::pathExists(install + "/mrf.exe"));
    }
}

namespace {

// Runs op in a child process that kills itself (SIGKILL) at op's k-th step; answers whether it died there,
// or false when op ended before step k.
bool killedAtStep(int k, const std::function<bool(const StepHook &)> &op) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int n = 0;
        bool done = op([&] {
            if (++n == k) ::kill(::getpid(), SIGKILL);
        });
        ::_exit(done ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        return true;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the operation failed at step " << k;
    return false;
}

// What a killed installation or restore must leave: each file of either version whole, in its place or
// in that version's spare place (its backup, or for a package being installed its staging folder); in
// place nothing but whole files of one version or the other; no temporary file; and a record of either
// version, which names `done` only when all of that version's files are in place.
void expectBothWhole(const std::string &install, const std::vector<PackageFile> &older,
                     const std::string &olderSpare, const std::string &olderRecord,
                     const std::vector<PackageFile> &newer, const std::string &newerSpare,
                     const std::string &newerRecord, bool olderIsDone) {
    const Files all = snapshot(install);
    auto has = [&](const std::string &rel, const std::string &data) {
        auto it = all.find(rel);
        return it != all.end() && it->second == data;
    };
    for (const auto &f : older)
        EXPECT_TRUE(has(f.path, f.data) || has(olderSpare + "/" + f.path, f.data)) << "1.2.0 lost " << f.path;
    for (const auto &f : newer)
        EXPECT_TRUE(has(f.path, f.data) || has(newerSpare + "/" + f.path, f.data)) << "1.3.0 lost " << f.path;
    const Files o = filesOf(older), n = filesOf(newer);
    for (const auto &[rel, data] : inPlace(install)) {
        bool ofOne = (o.contains(rel) && o.at(rel) == data) || (n.contains(rel) && n.at(rel) == data);
        EXPECT_TRUE(ofOne) << rel << " holds \"" << data << "\"";
    }
    for (const auto &[rel, data] : all)
        EXPECT_TRUE(rel.find(".part") == std::string::npos && rel.find(".tmp-") == std::string::npos) << rel;
    const std::string rec = all.contains("installed.json") ? all.at("installed.json") : "<missing>";
    EXPECT_TRUE(rec == olderRecord || rec == newerRecord) << rec;
    const bool recordIsOlder = rec == olderRecord;
    if (recordIsOlder == olderIsDone)
        for (const auto &f : olderIsDone ? older : newer)
            EXPECT_TRUE(has(f.path, f.data))
                << "the record names a version whose " << f.path << " is not in place";
}

}  // namespace

// Killed after each step in turn (the record kept, each move, the spent mark, the new record, the spent
// record removed),
// the restore leaves both versions whole; the launcher tells it is unfinished, and running it again
// finishes it, after which going forward again works too.
TEST_F(RestoreTest, KilledAtEveryStepARestoreLosesNothingAndARerunFinishes) {
    const std::string base = tmp / "base";
    installVersion("1.2.0", kOlder, base);
    const std::string olderRecord = record(base);
    installVersion("1.3.0", kNewer, base);
    const std::string newerRecord = record(base);

    int k = 1;
    for (;; ++k) {
        SCOPED_TRACE("killed at step " + std::to_string(k));
        fs::remove_all(install);
        fs::copy(base, install, fs::copy_options::recursive);
        bool killed = killedAtStep(k, [&](const StepHook &hook) {
            return RestorePatch(install, "1.2.0", {}, nullptr, hook).has_value();
        });
        expectBothWhole(install, kOlder, ".backup/1.2.0", olderRecord, kNewer, ".backup/1.3.0", newerRecord,
                        true);
        if (record() == newerRecord) {
            ASSERT_TRUE(killed);
            expectPrevious(previous(), "1.2.0", true);
            auto r = restore("1.2.0");
            ASSERT_TRUE(r) << r.error().message;
        }
        EXPECT_EQ(inPlace(install), filesOf(kOlder));
        EXPECT_EQ(record(), olderRecord);
        expectPrevious(previous(), "1.3.0");
        auto forward = restore("1.3.0");
        ASSERT_TRUE(forward) << forward.error().message;
        EXPECT_EQ(inPlace(install), filesOf(kNewer));
        if (!killed) break;
    }
    EXPECT_EQ(k, 14) << "the record kept, 9 moves, the spent mark, the new record, the spent record removed";
}

// The same for an installation over an installed version: killed at any step of its replacing pass, each
// version is whole in place, in the backup or in the staging folder; a rerun finishes, and its backup
// then still restores the version it replaced.
TEST_F(RestoreTest, KilledAtEveryStepAnInstallationLosesNothingAndARerunFinishes) {
    const std::string base = tmp / "base";
    installVersion("1.2.0", kOlder, base);
    const std::string olderRecord = record(base);
    const std::string zip = package("1.3.0", kNewer);
    PatchManifest recorded = manifestFor("1.3.0", kNewer);

    int k = 1;
    for (;; ++k) {
        SCOPED_TRACE("killed at step " + std::to_string(k));
        fs::remove_all(install);
        fs::copy(base, install, fs::copy_options::recursive);
        bool killed = killedAtStep(
            k, [&](const StepHook &hook) { return ApplyPatch(zip, install, {}, nullptr, hook).has_value(); });
        const std::string rec = record();
        const bool installed = rec != olderRecord;
        expectBothWhole(install, kOlder, ".backup/1.2.0", olderRecord, kNewer, ".staging",
                        installed ? rec : "<not yet>", false);
        if (!installed) {
            ASSERT_TRUE(killed);
            EXPECT_FALSE(previous()) << "nothing to restore while 1.2.0 is installed";
            auto r = ApplyPatch(zip, install, {});
            ASSERT_TRUE(r) << r.error().message;
        }
        EXPECT_EQ(ReadInstalledManifest(install)->Version, "1.3.0");
        Files want = filesOf(kNewer);
        want["gone.dll"] = "only in 1.2.0";  // an installation leaves what its patch does not list
        EXPECT_EQ(inPlace(install), want);
        expectPrevious(previous(), "1.2.0");
        auto back = restore("1.2.0");
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(inPlace(install), filesOf(kOlder));
        if (!killed) break;
    }
    EXPECT_EQ(k, 15) << "the record kept, 11 moves, the settings, the new record";
}
