/*
 * Checks that the starter mods are put into an install, recorded in its mod config and described
 * by correct manifests. Each test that installs works in its own temporary directory and looks at
 * both sides of the result: the folders below game/mods, and the order and enabled flags that
 * loadModConfig returns. The tests for repeated calls change that state in between, to show which
 * folders and choices a later call respects. The last test reads the manifests back and compares
 * their commands, settings and choices with fixed tables.
 */
#include <gtest/gtest.h>

#include "mods/library.h"
#include "mods/starter.h"
#include "platform/platform.h"
#include "support/file_tree.h"
#include "support/testutil.h"

using Names = std::vector<std::string>;

namespace {

// These serve as titles, folder names and config keys alike. Their sequence matters, because it is
// compared directly with both the returned names and the saved order.
const Names kStarterTitles{"Bot Difficulty", "Crosshair Style",     "FOV Changer",  "No Film Grain",
                           "Skip Intro",     "Unlock All Chapters", "Viewmodel FOV"};

// Order is optional in the config; a config without one is treated here as an empty order.
Names orderOf(const std::string &install) {
    return loadModConfig(install).Order.value_or(Names{});
}

}  // namespace

TEST(InstallStarterMods, InstallsAllSevenOnceAfterTheOrderedMods) {
    TempDir t;
    platform::createDirs(t / "game/mods/Mine");
    // Mine starts out disabled, so the checks below can tell enabling the new mods apart from
    // enabling whatever is in the order.
    ASSERT_TRUE(saveModConfig(t.path(), Names{"Mine"}, {{"Mine", false}}, {}));

    auto names = InstallStarterMods(t.path());
    ASSERT_TRUE(names) << names.error().message;
    EXPECT_EQ(*names, kStarterTitles);
    Names order{"Mine"};
    order.insert(order.end(), kStarterTitles.begin(), kStarterTitles.end());
    EXPECT_EQ(orderOf(t.path()), order);
    modConfig cfg = loadModConfig(t.path());
    // Indexing adds a false entry for an absent key, so a mod that was never recorded fails here
    // just like a disabled one.
    for (const auto &n : kStarterTitles)
        EXPECT_TRUE(cfg.Enabled[n]) << n;
    EXPECT_FALSE(cfg.Enabled["Mine"]);
    EXPECT_EQ(listFiles(t / "game/mods/FOV Changer"), (Names{"README.txt", "mod.json"}));
    EXPECT_EQ(listFiles(t / "game/mods/Skip Intro"), Names{"mod.json"});

    // A second call installs nothing and leaves the player's choices alone.
    cfg.Enabled["Skip Intro"] = false;
    ASSERT_TRUE(saveModConfig(t.path(), cfg));
    auto again = InstallStarterMods(t.path());
    ASSERT_TRUE(again) << again.error().message;
    // Having nothing to install is a success with an empty list, not an error.
    EXPECT_TRUE(again->empty());
    EXPECT_EQ(orderOf(t.path()), order);
    EXPECT_FALSE(loadModConfig(t.path()).Enabled["Skip Intro"]);
}

TEST(InstallStarterMods, ReinstallsOnlyWhatIsMissing) {
    TempDir t;
    // The folder has no mod.json and no config entry, yet its name alone is enough to keep the
    // starter mod out of it.
    writeText(t / "game/mods/FOV Changer/mine.txt", "the player's own mod of that name");
    ASSERT_TRUE(InstallStarterMods(t.path()));
    EXPECT_EQ(listFiles(t / "game/mods/FOV Changer"), Names{"mine.txt"});

    // Folder, order entry and enabled flag are all removed, which leaves Skip Intro as if it had
    // never been installed. The other folders remain and must not be reported again.
    ASSERT_TRUE(platform::removeAll(t / "game/mods/Skip Intro"));
    modConfig cfg = loadModConfig(t.path());
    std::erase(*cfg.Order, "Skip Intro");
    cfg.Enabled.erase("Skip Intro");
    // Later is only a name in the order, without a folder. It marks the end of the list, so the
    // position of the reinstalled mod can be seen.
    cfg.Order->push_back("Later");
    ASSERT_TRUE(saveModConfig(t.path(), cfg));

    auto names = InstallStarterMods(t.path());
    ASSERT_TRUE(names) << names.error().message;
    EXPECT_EQ(*names, Names{"Skip Intro"});
    // The mod is appended at the end instead of returning to its former place, so the order
    // finishes with Later, Skip Intro. The temporary vector lives until the end of the statement,
    // which keeps back() valid.
    EXPECT_EQ(orderOf(t.path()).back(), "Skip Intro");
    EXPECT_EQ(orderOf(t.path()).end()[-2], "Later");
    EXPECT_TRUE(loadModConfig(t.path()).Enabled["Skip Intro"]);
}

TEST(InstallStarterMods, NeedsAnInstallAndReportsASaveFailure) {
    EXPECT_EQ(InstallStarterMods("").error().message, "install the game first");

    TempDir t;
    platform::createDirs(t / "mods.json");  // a folder where the record should go
    auto names = InstallStarterMods(t.path());
    ASSERT_FALSE(names);
    // The eight files are seven mod.json files and the README.txt of FOV Changer. They are written
    // before the config is saved, and a failed save does not remove them.
    EXPECT_EQ(listFiles(t / "game/mods").size(), 8u);  // the folders stay
}

TEST(InstallStarterMods, ManifestsCarryTheirFixedSettingsAndCommands) {
    TempDir t;
    ASSERT_TRUE(InstallStarterMods(t.path()));
    auto mods = ListMods(t.path());
    ASSERT_TRUE(mods) << mods.error().message;
    ASSERT_EQ(mods->size(), 7u);
    // The map sorts by title, so the loops below visit the mods alphabetically whatever order
    // ListMods uses. The want table relies on this.
    std::map<std::string, ModManifest> byTitle;
    for (const auto &m : *mods) {
        SCOPED_TRACE(m.Name);
        auto man = readManifest(modFolder(t.path(), m.Name));
        // There are two layers to unwrap: the outer one holds a read error, the inner one is empty
        // when the folder has no mod.json. Both must be present before the manifest is used.
        ASSERT_TRUE(man && *man) << (man ? "no mod.json" : man.error().message);
        EXPECT_EQ((*man)->Version, "1.0");
        EXPECT_EQ((*man)->Author, "MRF PC Port");
        EXPECT_FALSE((*man)->Description.empty());
        byTitle[(*man)->Title] = **man;
    }

    using Strings = std::vector<std::string>;
    // The placeholders skill.1 to skill.5 correspond to the five space-separated numbers in each
    // value of the skill setting, so a choice with fewer numbers would not fill all five commands.
    EXPECT_EQ(byTitle["Bot Difficulty"].Commands,
              (Strings{"sb_combat_saccade_speed {skill.1}", "sb_min_attention_notice_time {skill.2}",
                       "sb_friend_immobilized_reaction_time_normal {skill.3}",
                       "sb_friend_immobilized_reaction_time_hard {skill.4}",
                       "sb_friend_immobilized_reaction_time_expert {skill.5}"}));
    EXPECT_EQ(byTitle["Crosshair Style"].Commands,
              (Strings{"cl_crosshair_red {color.1}", "cl_crosshair_green {color.2}",
                       "cl_crosshair_blue {color.3}", "cl_crosshair_thickness {thick}",
                       "cl_crosshair_alpha {alpha}", "cl_crosshair_dynamic {dyn}"}));
    EXPECT_EQ(byTitle["FOV Changer"].Commands, Strings{"mrf_fov {fov}"});
    EXPECT_EQ(byTitle["No Film Grain"].Commands, Strings{"mat_grain_enable {grain}"});
    // This command and the one for Unlock All Chapters contain fixed values and no placeholders,
    // which is why neither mod has a row in the settings table.
    EXPECT_EQ(byTitle["Skip Intro"].Commands, Strings{"mrf_skip_press_start 1"});
    EXPECT_EQ(byTitle["Unlock All Chapters"].Commands, Strings{"sv_unlockedchapters 99"});
    EXPECT_EQ(byTitle["Viewmodel FOV"].Commands, Strings{"cl_viewmodelfovsurvivor {fov}"});
    for (const auto &[title, m] : byTitle)
        EXPECT_EQ(m.LaunchOptions, title == "Skip Intro" ? Strings{"-novid"} : Strings{}) << title;

    struct Want {
        const char *title, *key, *label, *type, *def;
        double min, max, step;
        const char *unit, *help;
    };
    // Rows are sorted by title and, within a mod, follow the order of its settings in the
    // manifest. A new setting has to be inserted at that place, since the comparison goes index by
    // index. Rows that are not sliders have 0 for min, max and step.
    std::vector<Want> want{
        {"Bot Difficulty", "skill", "Survivor bots", "choice", "1000 0.5 2.0 1.0 0.5", 0, 0, 0, "", ""},
        {"Crosshair Style", "color", "Colour", "choice", "138 182 220", 0, 0, 0, "", ""},
        {"Crosshair Style", "thick", "Thickness", "slider", "2", 1, 5, 1, " px", ""},
        {"Crosshair Style", "alpha", "Opacity", "slider", "255", 50, 255, 5, "", ""},
        {"Crosshair Style", "dyn", "Spread with accuracy", "toggle", "1", 0, 0, 0, "", ""},
        {"FOV Changer", "fov", "Field of view", "slider", "90", 75, 120, 1, "\xC2\xB0",
         "Field of view in degrees. The console version allows only 75-90; the port removes that limit. 90 "
         "is "
         "the default."},
        {"No Film Grain", "grain", "Film grain", "choice", "0", 0, 0, 0, "", ""},
        {"Viewmodel FOV", "fov", "Weapon FOV", "slider", "51", 40, 90, 1, "\xC2\xB0",
         "51 is the game's default."},
    };
    // The rows keep pointers into the strings owned by byTitle, so the map must stay alive and
    // unchanged until the comparison is done.
    std::vector<Want> got;
    for (const auto &[title, m] : byTitle)
        for (const auto &s : m.Settings)
            got.push_back({title.c_str(), s.Key.c_str(), s.Label.c_str(), s.Type.c_str(), s.Default.c_str(),
                           s.Min, s.Max, s.Step, s.Unit.c_str(), s.Help.c_str()});
    // This has to stop the test on a mismatch, because the loop indexes got with the size of want.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(std::string(want[i].title) + " " + want[i].key);
        // The text fields are C strings, so they need the STREQ form; EXPECT_EQ would compare
        // pointers.
        EXPECT_STREQ(got[i].title, want[i].title);
        EXPECT_STREQ(got[i].key, want[i].key);
        EXPECT_STREQ(got[i].label, want[i].label);
        EXPECT_STREQ(got[i].type, want[i].type);
        EXPECT_STREQ(got[i].def, want[i].def);
        EXPECT_EQ(got[i].min, want[i].min);
        EXPECT_EQ(got[i].max, want[i].max);
        EXPECT_EQ(got[i].step, want[i].step);
        EXPECT_STREQ(got[i].unit, want[i].unit);
        EXPECT_STREQ(got[i].help, want[i].help);
    }

    using Choices = std::vector<std::pair<std::string, std::string>>;
    // The default in the table above, "1000 0.5 2.0 1.0 0.5", is the exact text of the second
    // choice here. Changing the numbers in one place means changing them in the other.
    EXPECT_EQ(byTitle["Bot Difficulty"].Settings[0].Choices,
              (Choices{{"500 1.0 3.0 2.0 1.0", "Relaxed"},
                       {"1000 0.5 2.0 1.0 0.5", "Normal (game default)"},
                       {"1600 0.25 1.0 0.6 0.3", "Sharp"},
                       {"2600 0.1 0.4 0.3 0.15", "Elite"}}));
    EXPECT_EQ(byTitle["Crosshair Style"].Settings[0].Choices, (Choices{{"138 182 220", "Default blue"},
                                                                       {"0 255 0", "Green"},
                                                                       {"255 255 255", "White"},
                                                                       {"255 0 0", "Red"},
                                                                       {"255 220 0", "Yellow"},
                                                                       {"0 255 255", "Cyan"},
                                                                       {"255 0 255", "Pink"}}));
    // The setting defaults to "0", so a freshly installed No Film Grain selects Off, although the
    // game's own default is On.
    EXPECT_EQ(byTitle["No Film Grain"].Settings[0].Choices,
              (Choices{{"0", "Off"}, {"1", "On (game default)"}}));
}
