/*
 * Checks how the enabled mods reach the game: as search-path lines in gameinfo.xtx, and as console
 * commands and launch options in the settings file. The tests of injectSearchPaths and modCommands
 * work on plain strings, and the ApplyMods tests run the whole path on disk. gameInfo() is the
 * untouched text and injected() the expected result, so both must keep to the same layout. Install
 * puts the text and the mods into a temporary folder, and enable() writes the record that
 * ApplyMods reads. The first run keeps the original as gameinfo.xtx.orig, and later runs build
 * from that copy.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "base/format.h"
#include "mods/apply.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "support/limits.h"
#include "support/testutil.h"

namespace {

// Builds the file with a chosen line ending, so the same text serves the LF and the CR LF tests.
std::string gameInfo(const std::string &nl = "\n") {
    std::string text;
    for (const char *line :
         {"\"GameInfo\"", "{", "\tgame\t\"Marrowfall\"", "\tFileSystem", "\t{", "\t\tSearchPaths", "\t\t{",
          "\t\t\tGame\t\t\t\tupdate", "\t\t\tGame\t\t\t\tmarrowfall", "\t\t}", "\t}", "}"})
        text += std::string(line) + nl;
    return text;
}

// The expected insertion. It starts with a line break and ends without one, because the break that
// already follows the brace closes its last line.
std::string block(const std::vector<std::string> &names, const std::string &nl = "\n") {
    std::string out = nl + "\t\t\t// Added by the MRF PC Port launcher (Mods page)";
    for (const std::string &n : names)
        out += nl + "\t\t\tGame\t\t\t\t\"mods/" + n + "\"";
    return out;
}

// gameInfo() with the block right after the SearchPaths brace.
std::string injected(const std::vector<std::string> &names, const std::string &nl = "\n") {
    std::string base = gameInfo(nl);
    // The search for the brace starts at the keyword; from the start of the text it would find the
    // one that opens GameInfo.
    size_t brace = base.find('{', base.find("SearchPaths"));
    return base.substr(0, brace + 1) + block(names, nl) + base.substr(brace + 1);
}

ModManifest manifest(std::vector<std::string> commands, std::vector<ModSetting> settings = {}) {
    ModManifest m;
    m.Commands = std::move(commands);
    m.Settings = std::move(settings);
    return m;
}

// The value comes first in each pair and the label second. The default is not checked here against
// the choices.
ModSetting choice(const char *key, const char *def,
                  std::vector<std::pair<std::string, std::string>> choices) {
    ModSetting s;
    s.Key = key;
    s.Type = "choice";
    s.Default = def;
    s.Choices = std::move(choices);
    return s;
}

// A slider from 1 to 5 in whole steps, with default 2.
ModSetting thickSlider() {
    ModSetting s;
    s.Key = "thick";
    s.Type = "slider";
    s.Min = 1;
    s.Max = 5;
    s.Step = 1;
    s.Default = "2";
    return s;
}

// An install folder with the game's gameinfo.xtx and a mods folder.
struct Install {
    TempDir dir;
    std::string path() const { return dir.path(); }
    std::string gameInfoPath() const { return dir / "game/marrowfall/gameinfo.xtx"; }

    // Writes the game file at once, so ApplyMods has something to back up. Tests pass other text
    // to get a broken or CR LF file.
    explicit Install(const std::string &content = gameInfo()) { writeText(gameInfoPath(), content); }

    // Creates a mod with one model file; an empty manifest text means that the mod has no mod.json
    // at all. The mod stays off until enable() names it.
    void mod(const std::string &name, const std::string &manifestJson = "") {
        std::filesystem::create_directories(modFolder(path(), name));
        writeText(modFolder(path(), name) + "/models/x.mdl", "x");
        if (!manifestJson.empty()) writeText(modFolder(path(), name) + "/mod.json", manifestJson);
    }

    // Replaces the whole record: mods not named here are off afterwards, and stored values not
    // passed again are gone.
    void enable(std::vector<std::string> order, std::map<std::string, ModValues> values = {}) {
        modConfig cfg;
        // Must run before the move below, which may leave the list empty.
        for (const auto &n : order)
            cfg.Enabled[n] = true;
        cfg.Order = std::move(order);
        cfg.Values = std::move(values);
        // A failed assertion leaves just this function, not the test that called it.
        ASSERT_TRUE(saveModConfig(path(), cfg));
    }

    SettingsMap settings() const { return ReadSettings(path()); }
};

}  // namespace

// The names appear in the order given, which is the order in which the game will see the paths,
// and the block takes over the line ending of the text.
TEST(InjectSearchPaths, InsertsTheBlockAfterTheBrace) {
    for (std::string nl : {"\n", "\r\n"}) {
        // Shows 1 or 2 in a failure message, since the line endings themselves would be invisible.
        SCOPED_TRACE(nl.size());
        auto out = injectSearchPaths(gameInfo(nl), {"A", "Better Guns (2)"});
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(*out, injected({"A", "Better Guns (2)"}, nl));
    }
    // A single CR LF anywhere makes the block use CR LF.
    auto mixed = injectSearchPaths("searchpaths{\n}\r\n", {"m"});
    ASSERT_TRUE(mixed);
    EXPECT_EQ(*mixed, "searchpaths{" + block({"m"}, "\r\n") + "\n}\r\n");
    // The keyword matches in any letter case; the first brace after it is taken.
    auto upper = injectSearchPaths("x SEARCHPATHS // {\n{}", {"m"});
    ASSERT_TRUE(upper);
    EXPECT_EQ(*upper, "x SEARCHPATHS // {" + block({"m"}) + "\n{}");
}

TEST(InjectSearchPaths, RefusesWhatCannotHoldTheBlock) {
    // With no names there is nothing to insert, so even a text without the block comes back
    // unchanged instead of failing.
    EXPECT_EQ(*injectSearchPaths("no block here", {}), "no block here");
    EXPECT_EQ(injectSearchPaths("no block here", {"A"}).error().message,
              "gameinfo.xtx has no SearchPaths block");
    EXPECT_EQ(injectSearchPaths("SearchPaths without brace", {"A"}).error().message,
              "gameinfo.xtx SearchPaths block is malformed");
    // Names go between quotes, one per line, so a quote or a line break would end the entry early.
    // A slash or ".." would lead to another folder; the empty, non-ASCII and overlong names are
    // refused as well.
    for (const char *bad : {"a\"b", "x\nGame y", "", "..", "caf\xc3\xa9", "a/b",
                            "0123456789012345678901234567890123456789012345678901234567890123456789"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(isApplicableModName(bad));
        EXPECT_FALSE(injectSearchPaths(gameInfo(), {bad}));
    }
    EXPECT_FALSE(isApplicableModName("."));
    EXPECT_TRUE(isApplicableModName("Mod_1.2-beta (3)"));
    // Dots alone are not the problem: "." and ".." have a meaning in paths, while three dots are
    // an ordinary name.
    EXPECT_TRUE(isApplicableModName("..."));
}

// "{key}" stands for the whole value and "{key.N}" for its Nth word, counted from 1. With skill
// stored as "1600 0.25 1.0 0.6 0.3", "{skill.1}" gives 1600 and "{skill.2}" gives 0.25.
TEST(ModCommands, FillsInPlaceholders) {
    auto skill = choice("skill", "1000 0.5 2.0 1.0 0.5",
                        {{"1000 0.5 2.0 1.0 0.5", "Normal"}, {"1600 0.25 1.0 0.6 0.3", "Sharp"}});
    auto color = choice("color", "138 182 220", {{"138 182 220", "Blue"}, {"255 220 0", "Yellow"}});
    ModManifest m = manifest({"sb_combat_saccade_speed {skill.1}", "sb_min_attention_notice_time {skill.2}",
                              "cl_crosshair_thickness {thick}", "  rgb {color.1} {color.2} {color.3}  ",
                              "whole {skill}", "{empty}", "   "},
                             {skill, color, thickSlider()});
    // A text setting has the value "", so "{empty}" becomes a blank command. Blank commands are
    // dropped without an error, which turns the seven templates into five results.
    ModSetting empty;
    empty.Key = "empty";
    empty.Type = "text";
    m.Settings.push_back(empty);
    // "bogus" is not among the colours, so that setting falls back to its default, 138 182 220.
    auto cmds = modCommands(m, {{"skill", "1600 0.25 1.0 0.6 0.3"}, {"thick", "3"}, {"color", "bogus"}});
    ASSERT_TRUE(cmds) << cmds.error().message;
    EXPECT_EQ(*cmds, (std::vector<std::string>{
                         "sb_combat_saccade_speed 1600", "sb_min_attention_notice_time 0.25",
                         "cl_crosshair_thickness 3", "rgb 138 182 220", "whole 1600 0.25 1.0 0.6 0.3"}));
    // No stored values at all: every setting takes its default.
    auto defaults = modCommands(manifest({"t {thick}"}, {thickSlider()}), {});
    ASSERT_TRUE(defaults);
    EXPECT_EQ(*defaults, std::vector<std::string>{"t 2"});
}

TEST(ModCommands, RefusesAnythingButOneSimpleCommand) {
    auto skill = choice("skill", "1 2 3 4 5", {{"1 2 3 4 5", "Normal"}});
    // The separator hides in a choice value, not in the template. It is caught because the check
    // runs on the filled-in text, and the message shows that text too.
    auto sneaky = choice("sneaky", "a;quit", {{"a;quit", "x"}});
    struct Case {
        std::string tmpl, shown;
    };
    // A word number past the end and an unknown key leave their placeholder in the text, and the
    // leftover braces make it fail. The row with the zero byte needs an explicit length, or the
    // string would end at "a".
    for (const auto &[tmpl, shown] :
         std::initializer_list<Case>{{"x {skill.6}", "x {skill.6}"},
                                     {"x {nope}", "x {nope}"},
                                     {"say hi; quit", "say hi; quit"},
                                     {"say \"hi\"", "say \"hi\""},
                                     {"a | b", "a | b"},
                                     {"a\nb", "a\nb"},
                                     {"a\rb", "a\rb"},
                                     {"echo {sneaky}", "echo a;quit"},
                                     {"echo 1 # rest", "echo 1 # rest"},
                                     {std::string("a\0b", 3), std::string("a\0b", 3)},
                                     {std::string(201, 'x'), std::string(201, 'x')}}) {
        SCOPED_TRACE(tmpl);
        // The first command is valid, so the refusal shows that one bad entry fails the whole list
        // instead of being skipped.
        auto cmds = modCommands(manifest({"ok 1", tmpl}, {skill, sneaky}), {});
        ASSERT_FALSE(cmds);
        EXPECT_EQ(cmds.error().message,
                  "command " + quote(shown) + " is not allowed (one simple command per entry)");
    }
    // The limit of 200 counts the trimmed command: this template has 2 + 200 + 1 = 203 characters
    // and still passes.
    auto exact = modCommands(manifest({"  " + std::string(200, 'x') + "\t"}), {});
    ASSERT_TRUE(exact);
    EXPECT_EQ((*exact)[0].size(), 200u);

    ModSetting badKey = thickSlider();
    badKey.Key = "bad key";
    // Keys are checked even when no command uses them. A space is not allowed in a key, and
    // neither are 33 characters.
    EXPECT_EQ(modCommands(manifest({}, {badKey}), {}).error().message, "bad setting key \"bad key\"");
    badKey.Key = std::string(33, 'k');
    EXPECT_FALSE(modCommands(manifest({}, {badKey}), {}));
}

TEST(ModCommands, StopsRunawayExpansion) {
    // Each value repeats the next placeholder: filling in would grow exponentially.
    std::vector<ModSetting> settings;
    // Each value holds four copies of the next placeholder, so after ten rounds there would be
    // 4^10 = 1048576 of them. The expansion has to be cut off long before the chain of 30 ends.
    for (int i = 0; i < 30; ++i) {
        std::string next = "{k" + std::to_string(i + 1) + "}";
        std::string v = next + next + next + next;
        // The value is also listed as a choice; a default outside the choices would not be used.
        settings.push_back(choice(("k" + std::to_string(i)).c_str(), v.c_str(), {{v, "x"}}));
    }
    auto cmds = modCommands(manifest({"{k0}"}, settings), {});
    ASSERT_FALSE(cmds);
    // Here the message quotes the template, not the text it had grown into.
    EXPECT_TRUE(cmds.error().message.starts_with("command \"{k0}\" is not allowed")) << cmds.error().message;
}

// One run from start to end with mods of different kinds: "Off" is not enabled, "Plain" has no
// manifest, and "Bad"Name" is enabled but has a name that cannot be written into the file. That
// last one is left out without failing the run.
TEST(ApplyMods, PutsEnabledModsOnTheSearchPathAndStoresCommands) {
    Install in;
    in.mod("A", R"({"commands":["cmd_a {v}","shared 1"],"launch_options":[" -NoVid "],
                    "settings":[{"key":"v","type":"toggle","default":"0"}]})");
    in.mod("B", R"({"commands":["shared 1"],"launch_options":["-novid","-high"]})");
    in.mod("Plain");
    in.mod("Off", R"({"commands":["never"]})");
    in.mod("Bad\"Name", R"({"commands":["never"]})");
    // The stored "true" is normalised to "1" for a toggle, so "cmd_a {v}" becomes "cmd_a 1".
    in.enable({"B", "Bad\"Name", "A", "Plain"}, {{"A", {{"v", "true"}}}});

    auto applied = ApplyMods(in.path());
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ(*applied, (std::vector<std::string>{"B", "A", "Plain"}));
    EXPECT_EQ(readText(in.gameInfoPath()), injected({"B", "A", "Plain"}));
    EXPECT_EQ(readText(in.gameInfoPath() + ".orig"), gameInfo());
    SettingsMap s = in.settings();
    // Commands are joined in mod order and repeats are kept, because a later command may have to
    // override an earlier one. Launch options are trimmed, lowercased and listed once: " -NoVid "
    // from A merges with the "-novid" from B.
    EXPECT_EQ(s["mrf_console_commands"], "shared 1;cmd_a 1;shared 1");
    EXPECT_EQ(s["mrf_mod_launch_options"], "-novid -high");

    // Applying again changes nothing, and the settings file is not rewritten when nothing changed.
    writeText(in.dir / "mrf_settings.ini", readText(in.dir / "mrf_settings.ini") + "# hand-made remark\n");
    ASSERT_TRUE(ApplyMods(in.path()));
    EXPECT_EQ(readText(in.gameInfoPath()), injected({"B", "A", "Plain"}));
    EXPECT_TRUE(readText(in.dir / "mrf_settings.ini").ends_with("# hand-made remark\n"));

    // The backup is the base: a replaced gameinfo.xtx is rebuilt from it.
    writeText(in.gameInfoPath(), "something else entirely");
    ASSERT_TRUE(ApplyMods(in.path()));
    EXPECT_EQ(readText(in.gameInfoPath()), injected({"B", "A", "Plain"}));

    // Disabling every mod restores the file byte for byte and empties both settings.
    in.enable({});
    auto none = ApplyMods(in.path());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(readText(in.gameInfoPath()), gameInfo());
    s = in.settings();
    EXPECT_EQ(s["mrf_console_commands"], "");
    EXPECT_EQ(s["mrf_mod_launch_options"], "");
}

TEST(ApplyMods, KeepsTheFilesLineEnding) {
    Install in(gameInfo("\r\n"));
    in.mod("A");
    in.enable({"A"});
    ASSERT_TRUE(ApplyMods(in.path()));
    EXPECT_EQ(readText(in.gameInfoPath()), injected({"A"}, "\r\n"));
}

TEST(ApplyMods, ReportsEachFailure) {
    {
        Install in;
        std::filesystem::remove(in.gameInfoPath());
        auto r = ApplyMods(in.path());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message,
                  "cannot back up gameinfo.xtx: open " + in.gameInfoPath() + ": No such file or directory");
        // A backup left behind by the failed copy would be taken as the original by the next run.
        EXPECT_FALSE(platform::pathExists(in.gameInfoPath() + ".orig"));
    }
    EXPECT_EQ(ApplyMods("").error().message, "install the game first");

    struct Case {
        const char *gameInfo, *manifest, *want;
    };
    // A null first field means the normal game file. Errors from a mod carry its name in front,
    // errors about gameinfo.xtx do not. The width row shows that an option is trimmed and
    // lowercased before it is checked, and that a space inside it is refused.
    for (auto [gi, man, want] : std::initializer_list<Case>{
             {"no block", "", "gameinfo.xtx has no SearchPaths block"},
             {"SearchPaths only", "", "gameinfo.xtx SearchPaths block is malformed"},
             {nullptr, R"({"settings":[{"key":"k","default":90}]})",
              "M: mod.json: settings[0].default: expected a text, got number"},
             {nullptr, R"({"settings":[{"key":"k-1"}]})", "M: bad setting key \"k-1\""},
             {nullptr, R"({"commands":["a;b"]})",
              "M: command \"a;b\" is not allowed (one simple command per entry)"},
             {nullptr, R"({"launch_options":[" -Width 1280 "]})",
              "M: launch option \"-width 1280\" is not allowed (only -switches)"},
             {nullptr, R"({"launch_options":["novid"]})",
              "M: launch option \"novid\" is not allowed (only -switches)"}}) {
        SCOPED_TRACE(want);
        Install in(gi ? gi : gameInfo());
        in.mod("M", man);
        in.enable({"M"});
        auto r = ApplyMods(in.path());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, want);
        EXPECT_EQ(in.settings()["mrf_console_commands"], "");
        // The settings file must not even be created, so the checks have to come before the first
        // write to it.
        EXPECT_FALSE(platform::pathExists(in.dir / "mrf_settings.ini"));
    }

    // Without enabled mods a gameinfo.xtx without SearchPaths is no error.
    Install plain("no block");
    ASSERT_TRUE(ApplyMods(plain.path()));
    EXPECT_EQ(readText(plain.gameInfoPath()), "no block");
}

TEST(ApplyMods, FailedWriteLeavesGameInfoWhole) {
    Install in;
    in.mod("A");
    in.enable({"A"});
    ASSERT_TRUE(ApplyMods(in.path()));
    const std::string before = readText(in.gameInfoPath());
    // The 40 path lines take 990 bytes where the line for "A" took 20, so the new text cannot fit
    // into the 100 bytes of headroom set below. The mods and the record are written before the
    // limit applies.
    std::vector<std::string> many;
    for (int i = 0; i < 40; ++i)
        many.push_back("Mod " + std::to_string(i));
    for (const auto &n : many)
        in.mod(n);
    in.enable(many);
    {
        FileSizeLimit limit(before.size() + 100);
        EXPECT_FALSE(ApplyMods(in.path()));
    }
    EXPECT_EQ(readText(in.gameInfoPath()), before);
    EXPECT_EQ(readText(in.gameInfoPath() + ".orig"), gameInfo());
}

// Install is not used here because it creates the lower-case paths itself.
TEST(ApplyMods, FindsTheGamesFilesInAnyLetterCase) {
    // A game folder copied from a case-insensitive file system, and settings saved under another spelling.
    TempDir dir;
    const std::string gi = dir / "Game/MarrowFall/GameInfo.xtx";
    writeText(gi, gameInfo());
    writeText(dir / "MRF_Settings.ini", "fov=90\n");
    // The existing "Game" is found for "game", while the part that does not exist yet keeps its
    // normal spelling.
    ASSERT_EQ(modFolder(dir.path(), "A"), dir / "Game/mods/A");
    writeText(modFolder(dir.path(), "A") + "/mod.json", R"({"commands":["cmd_a 1"]})");
    modConfig cfg;
    cfg.Enabled["A"] = true;
    cfg.Order = std::vector<std::string>{"A"};
    ASSERT_TRUE(saveModConfig(dir.path(), cfg));

    auto applied = ApplyMods(dir.path());
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ(*applied, std::vector<std::string>{"A"});
    EXPECT_EQ(readText(gi), injected({"A"}));
    EXPECT_EQ(readText(gi + ".orig"), gameInfo());
    EXPECT_EQ(ReadSettings(dir.path())["mrf_console_commands"], "cmd_a 1");
    EXPECT_NE(readText(dir / "MRF_Settings.ini").find("fov=90"), std::string::npos);
    // Nothing was made under the lower-case spellings beside the game's own files.
    EXPECT_EQ(platform::listFolder(dir.path()).value(),
              (std::vector<std::string>{"Game", "MRF_Settings.ini", "mods.json"}));
}
