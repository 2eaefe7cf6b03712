/*
 * Checks how mods that hold the same file are compared and how their file lists are read from
 * disk. The first two tests hand lists in load order to modOverlaps and sharedFiles, then flatten
 * the results to text so that one string comparison covers a whole answer. The last test builds
 * mod folders in a temporary directory and reads them back with readModFiles, which supplies the
 * same ModFiles type the other two take.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "mods/library.h"
#include "mods/overlaps.h"
#include "support/testutil.h"

namespace {

// Each mod adds one token with a trailing space, so the expected strings must end in a space as
// well. No mods give an empty string.
std::string counts(const std::vector<ModOverlap> &overlaps) {
    std::string out;
    for (const ModOverlap &o : overlaps)
        out += o.Name + ":" + std::to_string(o.Files) + "/" + std::to_string(o.Overridden) + "/" +
               std::to_string(o.Overrides) + (o.AllOverridden ? "!" : "") + " ";
    return out;
}

std::string shared(const std::vector<SharedFile> &files) {
    std::string out;
    for (const SharedFile &f : files) {
        out += f.File + "<" + f.Winner + ">[";
        // The last holder is found by address, not by text, which works only because m is a
        // reference into f.Mods.
        for (const std::string &m : f.Mods)
            out += m + (&m == &f.Mods.back() ? "" : ",");
        out += "] ";
    }
    return out;
}

}  // namespace

// Layouts of enabled mods in load order, each mod's files overridden (by a mod above) and overridden by it,
// written as "name:files/overridden/overrides", "!" for a mod the game reads nothing from.
TEST(ModOverlaps, CountsWhatEachModLosesAndWinsInLoadOrder) {
    struct Case {
        const char *what;
        std::vector<ModFiles> mods;
        const char *expected;
    };
    // Only the winner of a file counts as overriding it. With f in a, b and c, and g in b and c, b
    // loses f and wins g, giving 2/1/1, although c has f below it too. For a, f counts once, not
    // once per loser.
    const Case cases[] = {
        {"no mods", {}, ""},
        {"nothing shared", {{"a", {"x.txt"}}, {"b", {"y.txt"}}}, "a:1/0/0 b:1/0/0 "},
        {"the first in the order wins",
         {{"a", {"materials/m.vtf", "a.txt"}}, {"b", {"materials/m.vtf"}}},
         "a:2/0/1 b:1/1/0! "},
        {"letter case does not tell files apart",
         {{"a", {"Materials/M.VTF"}}, {"b", {"materials/m.vtf", "b.txt"}}},
         "a:1/0/1 b:2/1/0 "},
        {"three mods on one file: the middle one loses too",
         {{"a", {"f"}}, {"b", {"f", "g"}}, {"c", {"f", "g"}}},
         "a:1/0/1 b:2/1/1 c:2/2/0! "},
        {"two spellings inside one mod share nothing", {{"a", {"F", "f"}}, {"b", {"g"}}}, "a:2/0/0 b:1/0/0 "},
        {"a mod without files is never all overridden",
         {{"a", {"f"}}, {"empty", {}}},
         "a:1/0/0 empty:0/0/0 "},
        {"names that are one another's prefix are other files",
         {{"a", {"dir/file"}}, {"b", {"dir/file2", "dir"}}},
         "a:1/0/0 b:2/0/0 "},
    };
    for (const Case &c : cases)
        EXPECT_EQ(counts(modOverlaps(c.mods)), c.expected) << c.what;
}

TEST(ModOverlaps, SharedFilesOfOneModNameTheWinnerAndEveryHolder) {
    std::vector<ModFiles> mods = {
        {"HD Textures", {"materials/rock.vtf", "materials/sky.vtf"}},
        {"Rock Pack", {"materials/Rock.vtf", "models/rock.mdl", "materials/sky.vtf"}},
        {"Old Sky", {"materials/sky.vtf"}},
    };
    // The path is spelled as the named mod spells it, so Rock.vtf appears here although the winner
    // has rock.vtf. models/rock.mdl has a single holder and is left out.
    EXPECT_EQ(shared(sharedFiles(mods, "Rock Pack")),
              "materials/Rock.vtf<HD Textures>[HD Textures,Rock Pack] "
              "materials/sky.vtf<HD Textures>[HD Textures,Rock Pack,Old Sky] ");
    EXPECT_EQ(shared(sharedFiles(mods, "Old Sky")),
              "materials/sky.vtf<HD Textures>[HD Textures,Rock Pack,Old Sky] ");
    // An unknown mod gives an empty list, not an error.
    EXPECT_EQ(shared(sharedFiles(mods, "Nobody")), "");
}

// The lists come from the mod folders, without their mod.json; a name that is no mod folder is refused
// before anything is read, so a page cannot make the launcher walk elsewhere.
TEST(ModOverlaps, ReadsTheNamedModFoldersOnly) {
    TempDir install;
    for (const auto &[mod, file] : std::vector<std::pair<std::string, std::string>>{{"A", "mod.json"},
                                                                                    {"A", "materials/x.vtf"},
                                                                                    {"A", "sub/mod.json"},
                                                                                    {"B", "MOD.JSON"},
                                                                                    {"B", "b.txt"}}) {
        std::filesystem::create_directories(
            std::filesystem::path(modFolder(install.path(), mod) + "/" + file).parent_path());
        writeText(modFolder(install.path(), mod) + "/" + file, "x");
    }
    writeText(modFolder(install.path(), "loose.txt"), "not a mod");

    // B is asked for twice but comes back once, and the result follows the order of the request.
    auto mods = readModFiles(install.path(), {"B", "A", "B"});
    ASSERT_TRUE(mods) << mods.error().message;
    ASSERT_EQ(mods->size(), 2u);
    EXPECT_EQ((*mods)[0].Name, "B");
    // MOD.JSON was dropped too, so letter case does not matter for the manifest.
    EXPECT_EQ((*mods)[0].Files, (std::vector<std::string>{"b.txt"}));
    // Only a mod.json at the top of the mod is left out; the one in sub counts as an ordinary
    // file.
    EXPECT_EQ((*mods)[1].Files, (std::vector<std::string>{"materials/x.vtf", "sub/mod.json"}));

    // A is a valid mod each time, so one bad name fails the whole request.
    for (const char *bad : {"../A", "loose.txt", "C", ".", ""}) {
        auto r = readModFiles(install.path(), {"A", bad});
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message, std::string("no mod named \"") + bad + "\"");
    }
    auto none = readModFiles("", {"A"});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "install the game first");
}
