#include <gtest/gtest.h>

#include "core/app.h"
#include "core/workflows.h"

TEST(UpdateCheck, OffersTheNewestReleaseByTheChannelRules) {
    struct Case {
        const char *installed, *latest;
        bool latestPre;
        const char *channel;
        bool want;
    };
    for (auto [installed, latest, latestPre, channel, want] : std::initializer_list<Case>{
             {"", "1.0.0", false, "release", true},  // nothing installed
             {"", "0.1.0-alpha", true, "prerelease", true},
             {"1.3.0", "1.3.0", false, "release", false},  // up to date
             {"v1.3.0", "1.3.0", false, "release", false},
             {"1.2.0", "1.3.0", false, "release", true},       // newer
             {"1.3.0", "1.2.0", false, "release", false},      // older stable never offered
             {"1.4.0-beta", "1.3.0", false, "release", true},  // back to stable from a pre-release
             {"1.4.0-beta", "1.3.0", false, "prerelease", false},
             {"1.4.0-beta", "1.4.0-beta", true, "prerelease", false},
             {"1.4.0-beta", "1.3.0-rc1", true, "release", false},  // the newest is itself a pre-release
             {"1.3.0-beta", "1.3.0", false, "prerelease", true},   // a stable release beats its betas
         }) {
        SCOPED_TRACE(fmt::format("{} -> {} ({}, {})", installed, latest, latestPre, channel));
        EXPECT_EQ(updateAvailable(installed, latest, latestPre, channel), want);
    }
}

TEST(InstallRequest, DecodesThePagesObject) {
    auto r = installRequestFromJson(json::parse(
        R"({"iso_path":"/d.iso","game_folder":"","install_dir":" /g ","patch_from":"github","Patch_File":null,"x":1})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->IsoPath, "/d.iso");
    EXPECT_EQ(r->InstallDir, " /g ");
    EXPECT_EQ(r->PatchFrom, "github");
    EXPECT_EQ(r->PatchFile, "");
    EXPECT_EQ(
        toJson(*r).dump(),
        R"({"iso_path":"/d.iso","game_folder":"","install_dir":" /g ","patch_from":"github","patch_file":""})");
    EXPECT_FALSE(installRequestFromJson(json::parse(R"({"install_dir":5})")));
    EXPECT_FALSE(installRequestFromJson(json::parse(R"(["/g"])")));
}
