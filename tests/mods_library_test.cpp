/*
 * Checks the mod library: the record in mods.json, the manifest in each mod folder, and the list
 * built from both. ListMods joins the folders on disk with the record and the manifests, and
 * settingValue normalises the stored values on the way. The list goes out as JSON through
 * modInfoJson, comes back through decodeModList, and SaveMods turns it into a new record. A
 * damaged record counts as empty, while a damaged manifest is an error that the list shows as the
 * mod's description.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "mods/library.h"
#include "platform/platform.h"
#include "support/limits.h"
#include "support/testutil.h"

namespace {

// A mod folder with the given files (relative path to content).
void makeMod(const TempDir &install, const std::string &name,
             const std::map<std::string, std::string> &files = {}) {
    // The folder is created separately because a mod without files would otherwise not exist.
    std::filesystem::create_directories(modFolder(install.path(), name));
    for (const auto &[rel, data] : files)
        writeText(modFolder(install.path(), name) + "/" + rel, data);
}

// The default is a text, as in mod.json, so tests can also pass one that is not a number.
ModSetting slider(double min, double max, double step, const char *def = "0") {
    ModSetting s;
    s.Key = "s";
    s.Type = "slider";
    s.Min = min;
    s.Max = max;
    s.Step = step;
    s.Default = def;
    return s;
}

std::vector<std::string> names(const std::vector<ModInfo> &mods) {
    std::vector<std::string> out;
    for (const ModInfo &m : mods)
        out.push_back(m.Name);
    return out;
}

}  // namespace

// An unset order is written as null and empty values are left out. The maps sort by byte, so "A"
// comes before "b", while the order list keeps its own sequence.
TEST(ModConfig, WritesKeysInOrderWithSortedMaps) {
    modConfig cfg;
    cfg.Enabled = {{"b", true}, {"A", false}};
    EXPECT_EQ(encodeModConfig(cfg),
              "{\n  \"order\": null,\n  \"enabled\": {\n    \"A\": false,\n    \"b\": true\n  }\n}");
    cfg.Order = std::vector<std::string>{"b", "A"};
    cfg.Values = {{"b", {{"z", "1"}, {"a", "2"}}}};
    EXPECT_EQ(encodeModConfig(cfg),
              "{\n  \"order\": [\n    \"b\",\n    \"A\"\n  ],\n  \"enabled\": {\n    \"A\": false,\n    "
              "\"b\": true\n"
              "  },\n  \"values\": {\n    \"b\": {\n      \"a\": \"2\",\n      \"z\": \"1\"\n    }\n  }\n}");
    // Decoding the text again must give equal fields, so nothing is lost between saving and
    // loading.
    modConfig back = decodeModConfig(encodeModConfig(cfg));
    EXPECT_EQ(back.Order, cfg.Order);
    EXPECT_EQ(back.Enabled, cfg.Enabled);
    EXPECT_EQ(back.Values, cfg.Values);
}

TEST(ModConfig, ReadsBadFilesAsEmptyAndSkipsWrongTypes) {
    for (const char *text : {"", "not json", "[1,2]", "null", R"({"order":null})", R"({"order":[]})"}) {
        SCOPED_TRACE(text);
        modConfig cfg = decodeModConfig(text);
        // A null order stays unset and "[]" gives an empty list; both count as no order here.
        EXPECT_TRUE(!cfg.Order || cfg.Order->empty());
        EXPECT_TRUE(cfg.Enabled.empty());
        EXPECT_TRUE(cfg.Values.empty());
    }
    modConfig cfg =
        decodeModConfig(R"({"order":5,"enabled":{"a":true,"b":"yes"},"values":{"a":{"k":"v","n":1},"x":3}})");
    EXPECT_FALSE(cfg.Order);
    EXPECT_EQ(cfg.Enabled, (std::map<std::string, bool>{{"a", true}}));
    EXPECT_EQ(cfg.Values, (std::map<std::string, ModValues>{{"a", {{"k", "v"}}}}));

    TempDir dir;
    EXPECT_TRUE(loadModConfig(dir.path()).Enabled.empty());
    // A folder in the place of the file makes reading fail, and that counts as an empty record
    // just like a missing file.
    std::filesystem::create_directory(dir / "mods.json");
    EXPECT_TRUE(loadModConfig(dir.path()).Enabled.empty());
}

TEST(ModConfig, SaveReplacesTheFileAtomically) {
    TempDir dir;
    modConfig cfg;
    cfg.Order = std::vector<std::string>{"a"};
    cfg.Enabled = {{"a", true}};
    ASSERT_TRUE(saveModConfig(dir.path(), cfg));
    const std::string before = readText(dir / "mods.json");
    EXPECT_EQ(before.back(), '}');
    // A hundred names of at least 24 characters need over 2400 bytes, far more than the 10 spare
    // bytes allowed below, so the write is sure to break off.
    for (int i = 0; i < 100; ++i)
        cfg.Order->push_back("a long mod name number " + std::to_string(i));
    {
        FileSizeLimit limit(before.size() + 10);
        EXPECT_FALSE(saveModConfig(dir.path(), cfg));
    }
    EXPECT_EQ(readText(dir / "mods.json"), before);
    // The single entry is mods.json, so the failed save has left no partial file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Keys match in any letter case and unknown ones are ignored. Choice pairs are evened out: a
// missing label becomes "", and a third item is dropped.
TEST(ModManifest, DecodesKeysWithoutRegardToCase) {
    auto m = decodeManifest(R"({"Title":"FOV","VERSION":"1.0","author":"me","unknown":[1],
        "settings":[{"KEY":"fov","label":"Field of view","type":"slider","min":75,"max":120,"step":1,
                     "unit":"°","default":"90","help":"h","value":"100","choices":[["a","A"],["b"],["c","C","x"]]}],
        "commands":["mrf_fov {fov}"],"launch_options":["-novid"]})");
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->Title, "FOV");
    EXPECT_EQ(m->Version, "1.0");
    ASSERT_EQ(m->Settings.size(), 1u);
    const ModSetting &s = m->Settings[0];
    EXPECT_EQ(s.Key, "fov");
    EXPECT_EQ(s.Max, 120);
    EXPECT_EQ(s.Unit, "°");
    EXPECT_EQ(s.Value, "");  // a value in mod.json is ignored
    EXPECT_EQ(s.Choices,
              (std::vector<std::pair<std::string, std::string>>{{"a", "A"}, {"b", ""}, {"c", "C"}}));
    EXPECT_EQ(m->Commands, std::vector<std::string>{"mrf_fov {fov}"});
    EXPECT_EQ(m->LaunchOptions, std::vector<std::string>{"-novid"});
    EXPECT_EQ(
        modSettingJson(s).dump(),
        R"({"key":"fov","label":"Field of view","type":"slider","min":75,"max":120,"step":1,"unit":"°",)"
        R"("default":"90","choices":[["a","A"],["b",""],["c","C"]],"help":"h","value":""})");
    // A blank setting still writes key, label, type, default and value; the limits, unit, choices
    // and help appear just when they are set.
    ModSetting bare;
    EXPECT_EQ(modSettingJson(bare).dump(), R"({"key":"","label":"","type":"","default":"","value":""})");
}

TEST(ModManifest, RefusesWhatDoesNotDecode) {
    struct Case {
        const char *text, *want;
    };
    // The message gives the path to the offending value, with list positions counted from 0. A
    // null in the second field marks texts that are not valid JSON: there the wording comes from
    // the parser, so the test checks nothing but the prefix.
    for (auto [text, want] : std::initializer_list<Case>{
             {R"({"settings":[{"key":"fov","default":90}]})",
              "mod.json: settings[0].default: expected a text, got number"},
             {R"({"title":["x"]})", "mod.json: title: expected a text, got array"},
             {R"({"commands":"x"})", "mod.json: commands: expected a list, got string"},
             {R"({"settings":[{"choices":[[1,"a"]]}]})",
              "mod.json: settings[0].choices[0][0]: expected a text, got number"},
             {R"([])", "mod.json: expected an object, got array"},
             {R"({"title":"x"} trailing)", nullptr},
             {"", nullptr}}) {
        SCOPED_TRACE(text);
        auto m = decodeManifest(text);
        ASSERT_FALSE(m);
        if (want)
            EXPECT_EQ(m.error().message, want);
        else
            EXPECT_TRUE(m.error().message.starts_with("mod.json: ")) << m.error().message;
    }
    // A null counts as absent, for the whole manifest as well as for a single field.
    EXPECT_TRUE(decodeManifest("null"));
    EXPECT_TRUE(decodeManifest(R"({"title":null})"));
}

// There are three outcomes: a missing file is a success without a manifest, a good file is a
// success with one, and a file that cannot be read is an error.
TEST(ModManifest, ReadsFromTheModFolder) {
    TempDir dir;
    auto none = readManifest(dir.path());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    writeText(dir / "mod.json", R"({"title":"T"})");
    auto some = readManifest(dir.path());
    // The outer value tells whether reading worked, the inner one whether there was a manifest.
    // Both are needed before the title is read.
    ASSERT_TRUE(some && *some);
    EXPECT_EQ((*some)->Title, "T");

    TempDir other;
    std::filesystem::create_directory(other / "mod.json");
    auto unreadable = readManifest(other.path());
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().message, "read " + other / "mod.json" + ": Is a directory");
}

// The stored text is trimmed and parsed, with the default as the fallback; the number is then
// clamped to the range and rounded to the nearest step counted from min. For -4 in [-10, 10] with
// step 4 that is (-4 + 10) / 4 = 1.5, rounded to 2, so -10 + 2 * 4 = -2.
TEST(SettingValue, NormalisesSliders) {
    struct Case {
        double min, max, step;
        const char *def, *stored, *want;
    };
    // Rounding comes after clamping, so a result may pass max: 10 with step 4 is 2.5 steps,
    // rounded to 3, which gives 12. A step of 0 turns rounding off, and a number too large for a
    // double falls back to the default.
    for (auto c :
         std::initializer_list<Case>{{1, 5, 1, "2", "7", "5"},
                                     {1, 5, 1, "2", "2.5", "3"},
                                     {1, 5, 1, "2", "abc", "2"},
                                     {1, 5, 1, "2", "  4 ", "4"},
                                     {1, 5, 1, "2", "", "2"},
                                     {1, 5, 1, " 2", "abc", "1"},  // default read untrimmed: 0, clamped
                                     {0, 10, 4, "0", "10", "12"},
                                     {0, 10, 4, "0", "6", "8"},     // halves away from zero
                                     {3, 3, 2, "0", "100", "101"},  // no clamp when min == max
                                     {0, 0, 0, "0", "1.5", "1.5"},
                                     {0, 1, 0.25, "0", "0.3", "0.25"},
                                     {-10, 10, 4, "0", "-4", "-2"},
                                     {75, 120, 1, "90", "+1e2", "100"},
                                     {0, 0, 0, "x", "1e400", "0"}}) {
        // The {:?} format prints the texts quoted and escaped, which makes the spaces in values
        // such as "  4 " visible.
        SCOPED_TRACE(
            fmt::format("[{}, {}] step {} default {:?} stored {:?}", c.min, c.max, c.step, c.def, c.stored));
        EXPECT_EQ(settingValue(c.stored, slider(c.min, c.max, c.step, c.def)), c.want);
    }
}

// A choice resolves in turn to the stored value, the default and the first choice, taking the
// first that is listed, and to "" when there are no choices. A toggle uses its default just for an
// empty text; other unknown texts mean off, even when the default is on.
TEST(SettingValue, NormalisesChoicesTogglesAndOtherTypes) {
    ModSetting choice;
    choice.Type = "choice";
    choice.Choices = {{"a", "A"}, {"b", "B"}};
    choice.Default = "b";
    EXPECT_EQ(settingValue("a", choice), "a");
    EXPECT_EQ(settingValue("zz", choice), "b");
    EXPECT_EQ(settingValue("", choice), "b");
    choice.Default = "nope";
    EXPECT_EQ(settingValue("zz", choice), "a");
    choice.Choices.clear();
    EXPECT_EQ(settingValue("a", choice), "");

    ModSetting toggle;
    toggle.Type = "toggle";
    struct Case {
        const char *stored, *def, *want;
    };
    for (auto [stored, def, want] : std::initializer_list<Case>{{"TRUE", "0", "1"},
                                                                {"1", "0", "1"},
                                                                {"yes", "1", "0"},
                                                                {"", "1", "1"},
                                                                {" 1", "1", "0"},
                                                                {"0", "1", "0"}}) {
        SCOPED_TRACE(stored);
        toggle.Default = def;
        EXPECT_EQ(settingValue(stored, toggle), want);
    }

    // Type names are compared with their letter case, so "Slider" is an unknown type. Unknown
    // types give "" even if the stored value equals the default.
    for (const char *type : {"text", "Slider", ""}) {
        ModSetting other;
        other.Type = type;
        other.Default = "5";
        EXPECT_EQ(settingValue("5", other), "");
    }
}

TEST(ListMods, OrdersByTheRecordThenByName) {
    TempDir install;
    EXPECT_EQ(ListMods("").error().message, "install the game first");
    auto empty = ListMods(install.path());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // Listing creates the mods folder when it is missing, so a new install gives an empty list and
    // not an error.
    EXPECT_TRUE(std::filesystem::is_directory(install / "game/mods"));

    for (const char *name : {"b", "A", "a", "Ordered", "Second"})
        makeMod(install, name);
    writeText(install / "game/mods/loose.txt", "not a mod");
    modConfig cfg;
    // The record holds a mod that no longer exists and a repeated name. The first is skipped and
    // the second listed once, at its first place.
    cfg.Order = std::vector<std::string>{"Second", "gone", "Ordered", "Second"};
    cfg.Enabled = {{"Ordered", true}, {"gone", true}, {"a", false}};
    ASSERT_TRUE(saveModConfig(install.path(), cfg));

    auto mods = ListMods(install.path());
    ASSERT_TRUE(mods) << mods.error().message;
    // The recorded mods come first, then the others by byte order, where "A" precedes "a".
    EXPECT_EQ(names(*mods), (std::vector<std::string>{"Second", "Ordered", "A", "a", "b"}));
    // This mod is in the order but has no entry among the states, which counts as off.
    EXPECT_FALSE((*mods)[0].Enabled);
    EXPECT_TRUE((*mods)[1].Enabled);
    EXPECT_EQ(*loadModConfig(install.path()).Order, *cfg.Order);  // listing writes nothing

    // A broken record loses both order and states, so the names are sorted and "Ordered", enabled
    // a moment ago, is off.
    writeText(install / "mods.json", "{broken");
    mods = ListMods(install.path());
    ASSERT_TRUE(mods);
    EXPECT_EQ(names(*mods), (std::vector<std::string>{"A", "Ordered", "Second", "a", "b"}));
    EXPECT_FALSE((*mods)[1].Enabled);
}

TEST(ListMods, DescribesEachMod) {
    TempDir install;
    // 1536 * 1024 bytes are 1.5 MB, and the five bytes of the second file vanish in the rounding.
    makeMod(install, "Plain", {{"materials/a.vtf", std::string(1536 * 1024, 'x')}, {"b.txt", "12345"}});
    // Folders do not count as files, so the total stays at 2.
    std::filesystem::create_directories(modFolder(install.path(), "Plain") + "/empty/folder");
    makeMod(install, "Broken", {{"mod.json", R"({"title":"T","settings":[{"key":"fov","default":90}]})"}});
    makeMod(install, "Full", {{"mod.json", R"({"title":"FOV Changer","version":"1.0","author":"MRF PC Port",
        "description":"d","commands":["mrf_fov {fov}","x"],"launch_options":["-NoVid"],
        "settings":[{"key":"fov","label":"Field of view","type":"slider","min":75,"max":120,"step":1,"default":"90"},
                    {"key":"other","type":"toggle","default":"0"}]})"}});
    modConfig cfg;
    cfg.Order = std::vector<std::string>{"Full", "Broken", "Plain"};
    cfg.Enabled = {{"Broken", true}};
    cfg.Values = {{"Full", {{"fov", "200"}}}};
    ASSERT_TRUE(saveModConfig(install.path(), cfg));

    auto mods = ListMods(install.path());
    ASSERT_TRUE(mods) << mods.error().message;
    // The references below point into the list, so its size is checked first and the list must not
    // change while they are in use.
    ASSERT_EQ(mods->size(), 3u);
    const ModInfo &full = (*mods)[0], &broken = (*mods)[1], &plain = (*mods)[2];

    EXPECT_EQ(full.Title, "FOV Changer");
    EXPECT_EQ(full.Commands, 2);
    EXPECT_EQ(full.Launch, std::vector<std::string>{"-NoVid"});
    ASSERT_EQ(full.Settings.size(), 2u);
    // The stored 200 is cut to the slider's maximum of 120 in the list, while the record keeps
    // what was saved.
    EXPECT_EQ(full.Settings[0].Value, "120");
    EXPECT_EQ(full.Settings[1].Value, "0");

    EXPECT_TRUE(broken.Enabled);
    EXPECT_EQ(broken.Files, 1);
    // The title itself was readable, but one bad field discards the whole manifest. The mod stays
    // listed and keeps its state, so the user can see what is wrong with it.
    EXPECT_EQ(broken.Title, "");
    EXPECT_TRUE(broken.Settings.empty());
    EXPECT_EQ(broken.Description,
              "Broken mod.json: mod.json: settings[0].default: expected a text, got number");

    EXPECT_EQ(plain.Files, 2);
    EXPECT_EQ(plain.SizeMB, "1.5 MB");
    // A mod without a manifest gets a short object: title, settings, commands and launch options
    // are left out when empty.
    EXPECT_EQ(modInfoJson(plain).dump(), R"({"name":"Plain","enabled":false,"files":2,"size_mb":"1.5 MB"})");
    ojson fullJson = modInfoJson(full);
    // Commands are passed on as a count, launch options as the texts themselves in their original
    // spelling.
    EXPECT_EQ(fullJson["commands"], 2);
    EXPECT_EQ(fullJson["launch_options"][0], "-NoVid");
    EXPECT_EQ(fullJson["settings"][0]["value"], "120");
}

TEST(ListMods, ReportsAnUnusableModsFolder) {
    TempDir install;
    writeText(install / "game/mods", "a file in the folder's place");
    auto mods = ListMods(install.path());
    ASSERT_FALSE(mods);
    EXPECT_EQ(mods.error().message, "mkdir " + install / "game/mods" + ": Not a directory");
}

// The given list replaces the order and the states, so "old" disappears from both. Values are
// merged instead: a mod that is not in the list, or comes without settings, keeps what was stored.
TEST(SaveMods, StoresOrderStatesAndNormalisedValues) {
    TempDir install;
    modConfig cfg;
    cfg.Order = std::vector<std::string>{"old"};
    cfg.Enabled = {{"old", true}, {"Keep", true}};
    cfg.Values = {{"gone", {{"x", "1"}}}, {"Keep", {{"k", "v"}}}, {"Set", {{"stale", "1"}}}};
    ASSERT_TRUE(saveModConfig(install.path(), cfg));

    ModInfo set;
    set.Name = "Set";
    set.Enabled = true;
    ModSetting s = slider(1, 5, 1, "2");
    s.Key = "thick";
    // Above the maximum of 5, so the saved value shows that normalising also happens on the way to
    // the disk.
    s.Value = "9";
    set.Settings.push_back(s);
    ModInfo keep;
    keep.Name = "Keep";
    keep.Enabled = false;
    ASSERT_TRUE(SaveMods(install.path(), {set, keep}));
    modConfig saved = loadModConfig(install.path());
    EXPECT_EQ(*saved.Order, (std::vector<std::string>{"Set", "Keep"}));
    EXPECT_EQ(saved.Enabled, (std::map<std::string, bool>{{"Set", true}, {"Keep", false}}));
    // "Set" came with settings, so its stored values are replaced as a whole and "stale" goes.
    EXPECT_EQ(saved.Values, (std::map<std::string, ModValues>{
                                {"gone", {{"x", "1"}}}, {"Keep", {{"k", "v"}}}, {"Set", {{"thick", "5"}}}}));

    // Saving an empty list writes "[]" and not null, and still keeps the values of the three mods,
    // so they return if a mod is added again.
    ASSERT_TRUE(SaveMods(install.path(), {}));
    saved = loadModConfig(install.path());
    ASSERT_TRUE(saved.Order);
    EXPECT_TRUE(saved.Order->empty());
    EXPECT_TRUE(saved.Enabled.empty());
    EXPECT_EQ(saved.Values.size(), 3u);
    EXPECT_TRUE(readText(install / "mods.json").starts_with("{\n  \"order\": [],\n  \"enabled\": {},\n"));
}

TEST(SaveMods, TakesThePagesListBack) {
    // The value key is honoured here, in any letter case, while mod.json may not set it. Fields
    // that are left out keep their defaults, so "B" comes back disabled.
    auto mods = decodeModList(json::parse(R"([{"name":"A","enabled":true,"files":3,"size_mb":"0.0 MB",
        "settings":[{"key":"k","type":"toggle","default":"0","Value":"true"}]},{"NAME":"B"}])"));
    ASSERT_TRUE(mods) << mods.error().message;
    ASSERT_EQ(mods->size(), 2u);
    EXPECT_TRUE((*mods)[0].Enabled);
    EXPECT_EQ((*mods)[0].Settings[0].Value, "true");
    EXPECT_EQ((*mods)[1].Name, "B");
    EXPECT_FALSE((*mods)[1].Enabled);
    EXPECT_EQ(decodeModList(json::parse(R"([{"name":1}])")).error().message,
              "mods[0].name: expected a text, got number");
    // The top level must be a list; an empty object is refused rather than read as no mods.
    EXPECT_FALSE(decodeModList(json::object()));
}
