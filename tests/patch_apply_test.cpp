/*
 * Exercises ApplyPatch from package to finished installation: verification, staging, backups,
 * replacement, the settings merge, the installed.json record and cancellation. The fixture gives
 * each test its own temporary folder, builds numbered packages in it and collects the progress
 * reports of the latest apply(). The tests rest on one order of work: files are verified and
 * staged under .staging first, then replaced one by one with the old copies moved to .backup, then
 * the settings are merged and the record is written last. Failures before the replacing pass must
 * leave the installation as it was; later ones keep what is already done.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "base/paths.h"
#include "patch/apply.h"
#include "patch/build.h"
#include "patch/version.h"
#include "platform/platform.h"
#include "support/system_message.h"
#include "support/testutil.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;

namespace {

// Every file and folder below root, with the content of each file ("<dir>" for folders).
std::map<std::string, std::string> snapshot(const std::string &root) {
    // The map sorts by path, so two snapshots compare equal whatever order the file system lists
    // entries in. Folders such as .staging and .backup are included, which lets a plain comparison
    // prove that none was left behind. root has to exist, as the iterator throws otherwise.
    std::map<std::string, std::string> out;
    for (auto &e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).generic_string();  // "/" on every system
        out[rel] = e.is_directory() ? "<dir>" : readText(e.path().string());
    }
    return out;
}

// An install folder and a place for packages beside it.
class ApplyPatchTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::string install = tmp / "install";
    int packages = 0;
    std::vector<Progress> reports;

    // Manifest and files are passed separately, so a test can pack contents that do not agree with
    // what the manifest promises. The packages lie beside the install folder and so do not show up
    // in a snapshot of it.
    std::string package(const PatchManifest &m, const std::vector<PackageFile> &files,
                        ZipMethod method = ZipMethod::Deflate) {
        std::string zip = tmp / ("p" + std::to_string(++packages) + ".zip");
        writePackage(zip, m, files, method);
        return zip;
    }
    std::string package(const std::string &version, const std::vector<PackageFile> &files) {
        return package(manifestFor(version, files), files);
    }
    Result<PatchManifest> apply(const std::string &zip) {
        reports.clear();
        return ApplyPatch(zip, install, [this](const Progress &p) { reports.push_back(p); });
    }
    // ASSERT_TRUE returns only from this helper, not from the test that calls it, which runs on
    // after a failed installation.
    void installVersion(const std::string &version, const std::vector<PackageFile> &files) {
        auto r = apply(package(version, files));
        ASSERT_TRUE(r) << r.error().message;
    }
    std::string at(const std::string &rel) { return readText(install + "/" + rel); }
};

// Both lists hold the same paths in the same order, and later tests count on it: mrf.exe and
// bin/a.dll are handled before bin/b.dll, and c.dll comes last. Apart from mrf.exe the old and new
// contents have equal length, so a size check alone cannot tell them apart.
const std::vector<PackageFile> kOld = {
    {"mrf.exe", "old exe"}, {"bin/a.dll", "old a"}, {"bin/b.dll", "old b"}, {"c.dll", "old c"}};
const std::vector<PackageFile> kNew = {
    {"mrf.exe", "new exe!"}, {"bin/a.dll", "new a"}, {"bin/b.dll", "new b"}, {"c.dll", "new c"}};

}  // namespace

TEST_F(ApplyPatchTest, InstallsVerifiedFilesAndRecordsThePatch) {
    install = tmp / "deep/new/install";  // created with its parents
    // The sizes are 100, 300 and 600 bytes (21 of settings text and 579 semicolons), 1,000 in all.
    // Progress goes by bytes, not by files, which gives the 10, 40 and 100 percent expected below.
    std::vector<PackageFile> files = {
        {"mrf.exe", std::string(100, 'e')},
        {"bin/x.dll", std::string(300, 'x')},
        {"mrf_settings.default.ini", "[Display]\nwidth=1920\n" + std::string(579, ';')}};
    PatchManifest m = manifestFor("1.3.0", files);
    m.BuildDate = "2024-01-02T03:04:05Z";
    m.Notes = "notes";
    auto r = apply(package(m, files, ZipMethod::Store));
    ASSERT_TRUE(r) << r.error().message;

    for (const auto &f : files)
        EXPECT_EQ(at(f.path), f.data) << f.path;
    EXPECT_FALSE(platform::pathExists(install + "/.staging"));
    EXPECT_FALSE(platform::pathExists(install + "/.backup"));  // nothing was replaced
    EXPECT_TRUE(platform::pathExists(install + "/mrf_settings.ini")) << "settings not merged";
    EXPECT_EQ(at("installed.json"), EncodeManifest(m));
    if (kNativePathStyle == PathStyle::Posix) {  // rights bits are Linux's; Windows has none to compare
        EXPECT_EQ(modeBits(install + "/installed.json"), 0644u & ~0022u);
    }
    EXPECT_EQ(EncodeManifest(*r), EncodeManifest(m));

    struct Want {
        std::string stage, detail;
        double percent;
    };
    std::vector<Want> want = {{"Installing patch 1.3.0", "1 / 3  mrf.exe", 10},
                              {"Installing patch 1.3.0", "2 / 3  bin/x.dll", 40},
                              {"Installing patch 1.3.0", "3 / 3  mrf_settings.default.ini", 100},
                              {"Patch 1.3.0 installed", "", 100}};
    ASSERT_EQ(reports.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(reports[i].Stage, want[i].stage);
        EXPECT_EQ(reports[i].Detail, want[i].detail);
        EXPECT_DOUBLE_EQ(reports[i].Percent, want[i].percent);
        // Done stays false even in the last report; the end of the run is told by the returned
        // Result.
        EXPECT_FALSE(reports[i].Done);
        EXPECT_TRUE(reports[i].Error.empty());
    }
}

TEST_F(ApplyPatchTest, ProgramsOfThisSystemMayRunAndOtherFilesMayNot) {
    // A native build's mrf.exe and a script start as such; a Windows program or data does not need to.
    const std::vector<PackageFile> files = {{"mrf.exe", "\177ELF\2\1\1 code"},
                                            {"bin/start.sh", "#!/bin/sh\nexec ./mrf.exe\n"},
                                            {"bin/port.dll", "MZ windows"},
                                            {"mrf_settings.default.ini", "[Display]\n"},
                                            {"empty.txt", ""}};
    installVersion("1.3.0", files);
    // The right to run follows the first bytes and not the name. mrf.exe carries the ELF signature
    // and start.sh begins with #!, while port.dll begins with the MZ of Windows programs. An empty
    // file has no first bytes to look at and still has to install.
    for (auto [path, runs] : {std::pair{"mrf.exe", true},
                              {"bin/start.sh", true},
                              {"bin/port.dll", false},
                              {"mrf_settings.default.ini", false},
                              {"empty.txt", false}}) {
        auto st = platform::statPath(install + "/" + path);
        ASSERT_TRUE(st) << path;
        EXPECT_EQ(st->executable, runs) << path;
    }
}

TEST_F(ApplyPatchTest, RecordsTheInstallationTimeWhenThePackageHasNoBuildDate) {
    auto r = apply(package("1.3.0", {{"mrf.exe", "exe"}}));
    ASSERT_TRUE(r) << r.error().message;
    const std::string &d = r->BuildDate;
    // Fatal, as the lines below read characters 10 and 19. Two forms are accepted: 20 characters
    // ending in Z, such as 2024-01-02T03:04:05Z, or 25 with an offset such as +02:00, whose sign
    // stands at index 19.
    ASSERT_GE(d.size(), 20u) << d;
    EXPECT_EQ(d[10], 'T');
    EXPECT_TRUE(d.size() == 20 ? d.back() == 'Z' : d.size() == 25 && (d[19] == '+' || d[19] == '-')) << d;
    EXPECT_EQ(ReadInstalledManifest(install)->BuildDate, d);
}

TEST_F(ApplyPatchTest, ChecksTheMinimumLauncherVersion) {
    // Taken from kLauncherVersion, so these checks follow a new launcher version by themselves.
    // The "launcher too old" case further down has 1.3.0 written into its message and needs a
    // change by hand.
    const std::string version(kLauncherVersion);
    // The minimum is inclusive, a leading v is ignored and an empty string means no minimum.
    for (const std::string &min : {version, "v" + version, std::string()}) {
        SCOPED_TRACE(min);
        PatchManifest m = manifestFor("1.4.0", {{"mrf.exe", "exe"}});
        m.MinLauncher = min;
        auto r = apply(package(m, {{"mrf.exe", "exe"}}));
        EXPECT_TRUE(r) << r.error().message;
    }
    PatchManifest m = manifestFor("1.4.0", {{"mrf.exe", "exe"}});
    m.MinLauncher = "999.0.0";
    auto r = apply(package(m, {{"mrf.exe", "exe"}}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "patch 1.4.0 needs launcher 999.0.0 or newer (this is " + version + ")");
}

TEST_F(ApplyPatchTest, VerifiesDigestsWithoutRegardToCase) {
    // Only the manifest's digests change to upper case, the data stays the same. The cast to
    // unsigned char is needed because toupper is undefined for negative values other than EOF.
    PatchManifest m = manifestFor("1.3.0", kNew);
    for (auto &f : m.Files)
        for (char &c : f.SHA256)
            c = char(std::toupper(static_cast<unsigned char>(c)));
    auto r = apply(package(m, kNew));
    EXPECT_TRUE(r) << r.error().message;
}

TEST_F(ApplyPatchTest, RefusedPackagesLeaveTheInstallationUntouched) {
    installVersion("1.2.0", kOld);
    writeText(install + "/user.cfg", "mine");
    auto before = snapshot(install);

    struct Case {
        const char *what;
        std::function<std::string()> make;  // builds the package, returns its path
        std::string want;  // the start of the message, or all of it but the system's text for fault
        std::string installDir = {};  // where to install, when not into the installation
        std::optional<SystemFault> fault = {};
    };
    auto withManifest = [&](auto edit, std::vector<PackageFile> files = kNew) {
        // edit runs after the manifest has been computed from the files, so changing packed spoils
        // the data and changing m spoils the promise. The copies captured by = are needed, since
        // the inner lambda is called after withManifest has returned.
        return [=, this] {
            PatchManifest m = manifestFor("1.3.0", files);
            std::vector<PackageFile> packed = files;
            edit(m, packed);
            return package(m, packed);
        };
    };
    // In the first case the changed byte sits in the last file: three good ones come before it,
    // and still none of them may reach the installation. The two staging cases at the end use one
    // name both as file and as folder, in either order.
    std::vector<Case> cases = {
        {"one changed byte in the last file",
         withManifest([](PatchManifest &, std::vector<PackageFile> &f) { f.back().data[2] ^= 1; }),
         "c.dll failed verification (download corrupted?)"},
        {"size differs, digest matches", withManifest([](PatchManifest &m, auto &) { m.Files[1].Size += 1; }),
         "bin/a.dll failed verification (download corrupted?)"},
        {"negative size", withManifest([](PatchManifest &m, auto &) { m.Files[0].Size = -1; }),
         "mrf.exe failed verification (download corrupted?)"},
        {"giant size", withManifest([](PatchManifest &m, auto &) { m.Files[0].Size = INT64_MAX; }),
         "mrf.exe failed verification (download corrupted?)"},
        {"unsafe path", withManifest([](PatchManifest &m, auto &) { m.Files[2].Path = "../b.dll"; }),
         "unsafe path in patch: ../b.dll"},
        {"entry only in another case",
         [&] {
             std::string zip = tmp / "case.zip";
             writeZip(zip, {{"Files/mrf.exe", "exe"},
                            {"patch.json", EncodeManifest(manifestFor("1.3.0", {{"mrf.exe", "exe"}}))}});
             return zip;
         },
         "patch is incomplete: mrf.exe missing"},
        {"entry with backslashes",
         [&] {
             std::string zip = tmp / "backslash.zip";
             writeZip(zip, {{"files\\bin\\a.dll", "new a"},
                            {"patch.json", EncodeManifest(manifestFor("1.3.0", {{"bin/a.dll", "new a"}}))}});
             return zip;
         },
         "patch is incomplete: bin/a.dll missing"},
        {"damaged entry data",
         [&] {
             std::string zip = package("1.3.0", {{"mrf.exe", std::string(5000, 'q')}});
             flipEntryByte(zip, "files/mrf.exe");
             return zip;
         },
         "extracting mrf.exe: "},
        {"launcher too old", withManifest([](PatchManifest &m, auto &) { m.MinLauncher = "2.0"; }),
         "patch 1.3.0 needs launcher 2.0 or newer (this is 1.3.0)"},
        {"not a zip",
         [&] {
             writeText(tmp / "bad.zip", "PK but not really");
             return tmp / "bad.zip";
         },
         "not a valid patch file ("},
        {"install folder below a file",
         [&] {
             // A plain file where a parent of the install folder would be; the check after the
             // loop makes sure it was not removed to make room.
             writeText(tmp / "blocker", "a file");
             return package("1.3.0", kNew);
         },
         "cannot create install folder: mkdir " + tmp / "blocker", tmp / "blocker/install",
         SystemFault::NotAFolder},
        {"staging folder where a file was staged",
         withManifest([](auto &, auto &) {}, {{"a", "file"}, {"a/b", "below it"}}),
         "mkdir " + joinPath(install, ".staging/a"),
         {},
         SystemFault::NotAFolder},
        {"staging file where a folder was made",
         withManifest([](auto &, auto &) {}, {{"a/b", "below it"}, {"a", "file"}}),
         "open " + joinPath(install, ".staging/a"),
         {},
         SystemFault::IsAFolder},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto r = c.installDir.empty() ? apply(c.make()) : ApplyPatch(c.make(), c.installDir, {});
        ASSERT_FALSE(r);
        // System errors are compared by kind through systemMessage, because their wording depends
        // on the system.
        if (c.fault)
            EXPECT_TRUE(systemMessage(r.error().message, c.want, *c.fault));
        else
            EXPECT_TRUE(r.error().message.starts_with(c.want)) << r.error().message;
        EXPECT_EQ(snapshot(install), before);  // byte for byte, and no ".staging"
    }
    EXPECT_EQ(readText(tmp / "blocker"), "a file");
}

TEST_F(ApplyPatchTest, TheLaterOfTwoSameNamedEntriesIsInstalled) {
    std::string zip = tmp / "dup.zip";
    // Both contents have five characters, so the size fits either entry and only the digest in the
    // manifest tells that "fresh" is meant. Taking the first entry would end in a failed
    // verification.
    writeZip(zip, {{"files/mrf.exe", "stale"},
                   {"files/mrf.exe", "fresh"},
                   {"patch.json", EncodeManifest(manifestFor("1.3.0", {{"mrf.exe", "fresh"}}))}});
    auto r = apply(zip);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(at("mrf.exe"), "fresh");
}

TEST_F(ApplyPatchTest, ABackslashInAManifestPathSeparatesFolders) {
    // A manifest written for Windows: the entry carries the cleaned "/" form, the file lands in a folder.
    std::string zip = tmp / "backslash.zip";
    writeZip(zip, {{"files/sub/file.dll", "lib"},
                   {"patch.json", EncodeManifest(manifestFor("1.3.0", {{"sub\\file.dll", "lib"}}))}});
    auto r = apply(zip);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(at("sub/file.dll"), "lib");
    auto top = platform::listFolder(install);  // no name holding a backslash (Windows allows none anyway)
    ASSERT_TRUE(top);
    EXPECT_EQ(std::count(top->begin(), top->end(), "sub\\file.dll"), 0);
    EXPECT_EQ(reports.front().Detail, "1 / 1  sub\\file.dll");  // the path as the manifest gives it
}

TEST_F(ApplyPatchTest, BacksUpWhatItReplacesAndNothingElse) {
    // First installation over a bare game folder.
    writeText(install + "/mrf.exe", "hand-copied exe");
    writeText(install + "/game/default.xex", "game data");
    installVersion("1.2.0", kOld);
    // Without a record there is no old version to name the folder after, so it is "pre-" and the
    // new version. Of the patch's files only mrf.exe existed before, so it is alone in there;
    // default.xex is not part of the patch.
    EXPECT_EQ(snapshot(install + "/.backup"),
              (std::map<std::string, std::string>{{"pre-1.2.0", "<dir>"},
                                                  {"pre-1.2.0/mrf.exe", "hand-copied exe"}}));

    // Over an installed record: the backup folder is named after the installed version.
    writeText(install + "/old-only.dll", "from 1.2.0, not in 1.3.0");
    // Leftovers of an interrupted run must neither stop the next one nor stay behind after it.
    writeText(install + "/.staging/left/over.tmp", "from a crash");
    installVersion("1.3.0", kNew);
    EXPECT_FALSE(platform::pathExists(install + "/.staging"));
    for (const auto &f : kOld)
        EXPECT_EQ(readText(install + "/.backup/1.2.0/" + f.path), f.data);
    for (const auto &f : kNew)
        EXPECT_EQ(at(f.path), f.data);
    EXPECT_EQ(at("old-only.dll"), "from 1.2.0, not in 1.3.0");
    EXPECT_FALSE(platform::pathExists(install + "/.backup/1.2.0/old-only.dll"));
    EXPECT_EQ(at("game/default.xex"), "game data");
    EXPECT_EQ(ReadInstalledManifest(install)->Version, "1.3.0");

    // The same version again: its own backup folder, whose earlier backups are replaced.
    writeText(install + "/.backup/1.3.0/c.dll", "an earlier backup");
    writeText(install + "/c.dll", "edited by the player");
    // Installing 1.3.0 over 1.3.0 puts the replaced files into .backup/1.3.0. mrf.exe is saved as
    // well, though its content does not change, and the 1.2.0 folder is not touched.
    installVersion("1.3.0", kNew);
    EXPECT_EQ(readText(install + "/.backup/1.3.0/c.dll"), "edited by the player");
    EXPECT_EQ(readText(install + "/.backup/1.3.0/mrf.exe"), "new exe!");
    EXPECT_EQ(at("c.dll"), "new c");
    EXPECT_EQ(readText(install + "/.backup/1.2.0/c.dll"), "old c");
}

TEST_F(ApplyPatchTest, AVersionNeverNamesAFolderOutsideTheBackups) {
    struct Case {
        const char *installed, *folder;
    };
    // Followed literally from .backup, "../../evil" leads to a folder evil beside install, which
    // is the place checked below. Only its last part is used; ".." and the empty version become
    // "unnamed".
    for (auto [installed, folder] :
         std::initializer_list<Case>{{"../../evil", "evil"}, {"..", "unnamed"}, {"", "unnamed"}}) {
        SCOPED_TRACE(installed);
        writeText(install + "/mrf.exe", "previous");
        PatchManifest record;
        record.Version = installed;
        writeText(install + "/installed.json", EncodeManifest(record));
        installVersion("1.3.0", {{"mrf.exe", "exe"}});
        EXPECT_EQ(readText(install + "/.backup/" + folder + "/mrf.exe"), "previous");
        EXPECT_FALSE(platform::pathExists(tmp / "evil"));
    }
}

TEST_F(ApplyPatchTest, AFailedReplaceStopsThereAndARerunKeepsThePreviousBackups) {
    installVersion("1.2.0", kOld);
    std::string settingsBefore = at("mrf_settings.ini");
    // The backup place of the third file is a folder that cannot be replaced by a file.
    writeText(install + "/.backup/1.2.0/bin/b.dll/keep", "in the way");
    std::string zip = package("1.3.0", kNew);

    // Two files are replaced, the third fails while its old copy is being moved to the backup, and
    // the fourth is not reached.
    auto r = apply(zip);
    ASSERT_FALSE(r);
    EXPECT_TRUE(
        r.error().message.starts_with("cannot replace bin/b.dll - is the game still running? (rename "))
        << r.error().message;
    EXPECT_TRUE(r.error().message.ends_with(")"));
    EXPECT_EQ(at("mrf.exe"), "new exe!");
    EXPECT_EQ(at("bin/a.dll"), "new a");
    EXPECT_EQ(readText(install + "/.backup/1.2.0/mrf.exe"), "old exe");
    EXPECT_EQ(readText(install + "/.backup/1.2.0/bin/a.dll"), "old a");
    EXPECT_EQ(at("bin/b.dll"), "old b");
    EXPECT_EQ(at("c.dll"), "old c");
    // The record changes only after the files are in place. It still says 1.2.0, so the second run
    // picks the same backup folder.
    EXPECT_EQ(ReadInstalledManifest(install)->Version, "1.2.0");
    EXPECT_EQ(at("mrf_settings.ini"), settingsBefore);
    EXPECT_FALSE(platform::pathExists(install + "/.staging"));

    // Run again once the obstacle is gone: the files already replaced keep their 1.2.0 backups.
    ASSERT_TRUE(platform::removeAll(install + "/.backup/1.2.0/bin/b.dll"));
    // mrf.exe is already "new exe!" at this point. Saving it again would overwrite the only copy
    // of "old exe", so the backup from the first run has to stay.
    r = apply(zip);
    ASSERT_TRUE(r) << r.error().message;
    for (const auto &f : kOld)
        EXPECT_EQ(readText(install + "/.backup/1.2.0/" + f.path), f.data) << f.path;
    for (const auto &f : kNew)
        EXPECT_EQ(at(f.path), f.data) << f.path;
    EXPECT_EQ(ReadInstalledManifest(install)->Version, "1.3.0");
}

TEST_F(ApplyPatchTest, AFileListedTwiceIsInstalledOnceAndItsBackupKept) {
    installVersion("1.2.0", kOld);
    std::vector<PackageFile> files = {{"c.dll", "new c"}, {"c.dll", "new c"}};
    auto r = apply(package("1.3.0", files));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(at("c.dll"), "new c");
    // The first entry has already put "new c" in place; handling the second one like a new file
    // would move that over the backup of "old c".
    EXPECT_EQ(readText(install + "/.backup/1.2.0/c.dll"), "old c");
}

TEST_F(ApplyPatchTest, ReportsLateFailuresWithWhatIsAlreadyDone) {
    // A staged file that cannot be put in place: its folder is a file in the installation.
    {
        installVersion("1.2.0", kOld);
        // With bin gone there is no old bin/a.dll to save, so the failure comes from moving the
        // staged file in, and the message starts with "installing" instead of "cannot replace".
        ASSERT_TRUE(platform::removeAll(install + "/bin"));
        writeText(install + "/bin", "a file where a folder belongs");
        auto r = apply(package("1.3.0", kNew));
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message.starts_with("installing bin/a.dll: rename ")) << r.error().message;
        EXPECT_EQ(at("mrf.exe"), "new exe!");
        EXPECT_EQ(ReadInstalledManifest(install)->Version, "1.2.0");
        ASSERT_TRUE(platform::removeAll(install));
    }
    // The settings cannot be merged: every file is replaced, no record is written.
    {
        installVersion("1.2.0", kOld);
        ASSERT_TRUE(platform::removeAll(install + "/mrf_settings.ini"));
        // A folder in place of the settings file makes the merge fail once the files are replaced;
        // the record is written after the merge and so stays at 1.2.0.
        writeText(install + "/mrf_settings.ini/blocker", "x");
        auto r = apply(package("1.3.0", kNew));
        ASSERT_FALSE(r);
        for (const auto &f : kNew)
            EXPECT_EQ(at(f.path), f.data);
        EXPECT_EQ(ReadInstalledManifest(install)->Version, "1.2.0");
        EXPECT_FALSE(platform::pathExists(install + "/.staging"));
        ASSERT_TRUE(platform::removeAll(install));
    }
    // The record cannot be written: files replaced and settings merged, the error returned.
    {
        // A folder in place of the record blocks the last step. The settings file exists
        // afterwards, which shows that the merge comes before the record.
        writeText(install + "/installed.json/blocker", "x");
        auto r = apply(package("1.3.0", kNew));
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find("installed.json"), std::string::npos) << r.error().message;
        for (const auto &f : kNew)
            EXPECT_EQ(at(f.path), f.data);
        EXPECT_TRUE(platform::pathExists(install + "/mrf_settings.ini"));
    }
}

TEST_F(ApplyPatchTest, InstallsWhatMakePatchBuilt) {
    std::string build = tmp / "build";
    // 3 MiB of varied bytes, so that lost or misplaced data shows up, which a run of equal bytes
    // could hide.
    std::string big(3 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 2654435761u >> 13);
    writeText(build + "/mrf.exe", big);
    writeText(build + "/Engine.dll", "engine");
    // The package carries the build's settings under the name mrf_settings.default.ini, so they
    // arrive as defaults and not over the player's own file.
    writeText(build + "/mrf_settings.ini", "[Display]\nwidth=1280\n");
    auto made = MakePatch(build, "1.3.0", "notes", tmp / "made.zip");
    ASSERT_TRUE(made) << made.error().message;
    auto r = apply(tmp / "made.zip");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(at("mrf.exe"), big);
    EXPECT_EQ(at("Engine.dll"), "engine");
    EXPECT_EQ(at("mrf_settings.default.ini"), "[Display]\nwidth=1280\n");
    EXPECT_EQ(r->BuildDate, made->BuildDate);
}

// A cancel raised while the files are staged (after the first, or after the last one) stops before the
// replacing pass: the installation is exactly as it was and the staging folder is gone.
TEST_F(ApplyPatchTest, ACancelBeforeTheReplacingPassLeavesTheInstallationUnchanged) {
    installVersion("1.0.0", kOld);
    auto before = snapshot(install);
    std::string zip = package("2.0.0", kNew);
    // kNew has four files and each staged file brings one report, so the rounds raise the flag at
    // report 1 and at report 4, the last one before files are replaced. Both rounds can use the
    // same package and snapshot, as the first leaves nothing changed.
    for (size_t raiseAt : {size_t(1), kNew.size()}) {
        SCOPED_TRACE(raiseAt);
        CancelFlag cancel{0};
        size_t seen = 0;
        auto r = ApplyPatch(
            zip, install,
            [&](const Progress &) {
                if (++seen == raiseAt) cancel = 1;
            },
            &cancel);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "cancelled");
        EXPECT_EQ(seen, raiseAt) << "no file staged after the cancel";
        EXPECT_EQ(snapshot(install), before);
    }
}
