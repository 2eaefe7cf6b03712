// A restore and an installation killed at every step of their way: nothing is lost, and a rerun
// finishes. Each runs in a forked child that kills itself.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
    if (recordIsOlder == olderIsDone) {
        for (const auto &f : olderIsDone ? older : newer)
            EXPECT_TRUE(has(f.path, f.data))
                << "the record names a version whose " << f.path << " is not in place";
    }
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
