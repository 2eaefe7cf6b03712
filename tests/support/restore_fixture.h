// The two patch versions of the restore tests and their fixture: between 1.2.0 and 1.3.0 a file changes,
// one is added, one removed, one stays the same, and a folder becomes a file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "patch/apply.h"
#include "patch/restore.h"
#include "support/testutil.h"
#include "support/zip_builder.h"

namespace restore_fixture {

using Files = std::map<std::string, std::string>;

// Every regular file below root by its "/"-separated path, with its content.
inline Files snapshot(const std::string &root) {
    Files out;
    // Folders leave no entry of their own, so an empty one does not show in the result. A missing
    // root makes the iterator throw.
    for (auto &e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out[std::filesystem::relative(e.path(), root).generic_string()] = readText(e.path().string());
    return out;
}

// The port's files in place: everything but the backups, the staging folder, the record and the player's
// settings.
inline Files inPlace(const std::string &install) {
    Files out;
    // The prefixes match only at the top of the install: ".backup/x" is dropped, while
    // "bin/.backup/x" would be kept.
    for (auto &[rel, data] : snapshot(install))
        if (!rel.starts_with(".backup/") && !rel.starts_with(".staging/") && rel != "installed.json" &&
            rel != "mrf_settings.ini")
            out[rel] = data;
    return out;
}

// Gives a package list the same shape as inPlace, so that an install can be compared directly with
// the version it should hold. Of a path listed twice, the last content stays.
inline Files filesOf(const std::vector<PackageFile> &files) {
    Files out;
    for (const auto &f : files)
        out[f.path] = f.data;
    return out;
}

// Going back to this set from kNewer means turning the file "data" into a folder again before
// data/x.bin has a place.
inline const std::vector<PackageFile> kOlder = {
    {"mrf.exe", "exe of 1.2.0"},      {"bin/a.dll", "a of 1.2.0"},
    {"same.dll", "the same in both"}, {"gone.dll", "only in 1.2.0"},
    {"data/x.bin", "x of 1.2.0"},     {"mrf_settings.default.ini", "[Display]\nwidth=1280\n"}};
// bin/a.dll differs from kOlder in content but not in size (10 bytes in both), so comparing sizes
// alone would miss the change; mrf.exe differs in both.
inline const std::vector<PackageFile> kNewer = {{"mrf.exe", "exe of 1.3.0, longer"},
                                                {"bin/a.dll", "a of 1.3.0"},
                                                {"same.dll", "the same in both"},
                                                {"bin/new.dll", "added in 1.3.0"},
                                                {"data", "a file where 1.2.0 had a folder"},
                                                {"mrf_settings.default.ini", "[Display]\nwidth=1920\n"}};

// Each test gets a fresh object and so its own temporary folder. The helpers work on install
// unless they are given another dir; an empty dir stands for install.
class RestoreTest : public ::testing::Test {
protected:
    // Must stay declared before install, whose initializer uses it.
    TempDir tmp;
    std::string install = tmp / "install";
    std::vector<Progress> reports;

    // The zip lies beside the install folder, not in it, so it never shows up in a snapshot of
    // install. Packaging the same version again uses the same path.
    std::string package(const std::string &version, const std::vector<PackageFile> &files) {
        std::string zip = tmp / ("patch-" + version + ".zip");
        writePackage(zip, version, files);
        return zip;
    }
    void installVersion(const std::string &version, const std::vector<PackageFile> &files,
                        const std::string &dir = {}) {
        // A failed ASSERT leaves only this helper; the test body goes on unless it checks for the
        // fatal failure itself.
        auto r = ApplyPatch(package(version, files), dir.empty() ? install : dir, {});
        ASSERT_TRUE(r) << r.error().message;
    }
    Result<PatchManifest> restore(const std::string &version, const std::string &dir = {}) {
        // Cleared first, so that reports holds the progress of the latest restore only. The result
        // is returned unchecked, which lets a test look at an expected error too.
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

inline void expectPrevious(const std::optional<PreviousPatch> &p, const std::string &version,
                           bool interrupted = false) {
    // Has to be fatal: the lines below dereference p, which must not be done when it is empty.
    ASSERT_TRUE(p) << "no previous patch, want " << version;
    EXPECT_EQ(p->version, version);
    EXPECT_EQ(p->interrupted, interrupted);
}

}  // namespace restore_fixture
