/*
 * Pins down the settings table, the ini reader and writer built on it, and the JSON calls used by
 * the settings page. Reading layers the schema defaults, then mrf_settings.default.ini, then
 * mrf_settings.ini into one SettingsMap; writing checks and normalises such a map and puts it in
 * mrf_settings.ini. Tests that touch files make their own TempDir, so they do not depend on run
 * order. The schema size is repeated in several tests, directly as 68 or within sums such as 70,
 * so adding or removing a row means changing all of those together.
 */
#include <algorithm>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "settings/schema.h"
#include "settings/settings.h"
#include "support/limits.h"
#include "support/testutil.h"

namespace {

// Compared byte for byte with the start of a written file, so a change to the header wording must
// be made in the writer too. Its three line feeds are the 3u in the line count of
// WritesTheFixedLayout.
const char *kHeader =
    "# MRF PC Port settings - written by the launcher. Safe to edit by hand;\n"
    "# any runtime setting name=value is accepted. Applied at game start;\n"
    "# see logs\\settings_applied.txt for what took effect.\n";

// Builds the map that reading a folder with no ini files must return. It takes the values from the
// schema itself, so it checks the layering and not the defaults, which EveryRowIsAsListed spells
// out.
SettingsMap schemaDefaults() {
    SettingsMap m;
    for (const Setting &s : SettingsSchema())
        m[s.Key] = s.Default;
    return m;
}

}  // namespace

// Checks the shape of the whole table first, then spot-checks a few rows whose position, label or
// default other code could depend on.
TEST(SettingsSchema, HasSixtyEightRowsInSectionOrder) {
    auto rows = SettingsSchema();
    ASSERT_EQ(rows.size(), 68u);
    // Holds runs of equal section names with their lengths, not totals per name. If a Display row
    // were placed after the Rendering rows, a second Display entry would appear and the comparison
    // with want would fail, so this proves the sections are contiguous as well as their sizes.
    std::vector<std::pair<std::string, int>> sections;
    for (const Setting &s : rows) {
        if (sections.empty() || sections.back().first != s.Section) sections.push_back({s.Section, 0});
        ++sections.back().second;
        // No row carries limits at present, which is why the exact JSON strings further down have
        // no field for them.
        EXPECT_EQ(s.Min, 0);
        EXPECT_EQ(s.Max, 0);
        // A row is hidden exactly when it has no label. Adding a label to a hidden row, or hiding
        // a labelled one, needs both fields changed.
        EXPECT_EQ(s.Hidden, s.Label.empty()) << s.Key;
        EXPECT_TRUE(s.Type == "bool" || s.Type == "choice" || s.Type == "text" || s.Type == "key") << s.Key;
        // A choice row may have an empty list: video_mode_height is hidden and follows from the
        // width, so it has nothing to pick from. For the others the default must equal the stored
        // value of a choice, not its display text.
        if (s.Type == "choice" && !s.Choices.empty()) {
            bool found = false;
            for (const auto &c : s.Choices)
                found |= c.first == s.Default;
            EXPECT_TRUE(found) << s.Key << " default is not one of its choices";
        }
    }
    // The seven sizes add up to 68: 10 + 11 + 8 + 7 + 27 + 2 + 3.
    std::vector<std::pair<std::string, int>> want = {{"Display", 10},      {"Rendering", 11}, {"Overlay", 8},
                                                     {"Input & Audio", 7}, {"Controls", 27},  {"Mods", 2},
                                                     {"Debug", 3}};
    EXPECT_EQ(sections, want);
    EXPECT_EQ(rows.front().Key, "fullscreen");
    EXPECT_EQ(rows[7].Key, "video_mode_height");
    EXPECT_EQ(rows.back().Key, "log_level");
    EXPECT_EQ(findSetting("resolution_scale")->Choices[0].second, "1x  (1280x720, native)");
    EXPECT_EQ(findSetting("mrf_key_switch_weapon")->Default, "Q,1,2,WheelUp,WheelDown");
    EXPECT_EQ(findSetting("mrf_mouse_sensitivity")->Choices.size(), 9u);
    // Lookup is case-sensitive, and an unknown key gives a null pointer. The lines around it
    // dereference the result at once, so renaming one of those keys would crash the test instead
    // of failing an expectation.
    EXPECT_EQ(findSetting("FULLSCREEN"), nullptr);
    // An empty string is a real value here, meaning the RTV path, and differs from the default
    // "rov". Code that treats empty as unset would lose this choice.
    auto rtv = findSetting("render_target_path_d3d12")->Choices;
    EXPECT_EQ(rtv[1], (std::pair<std::string, std::string>{"", "Fast (RTV)"}));
}

// A full second copy of the table, compared in order, so that an accidental edit to a key, default
// or choice shows up. An intended schema change has to be made in both places.
TEST(SettingsSchema, EveryRowIsAsListed) {
    using Choices = std::vector<std::pair<std::string, std::string>>;
    // Filled by position, so the order of the members must match the rows below. It has no member
    // for the help text, so rewording help does not fail the comparison.
    struct Row {
        const char *key, *section, *label, *type, *def;
        bool hidden;
        Choices choices;
    };
    // clang-format off
    const std::vector<Row> want = {
        {"fullscreen", "Display", "Fullscreen", "bool", "true", false, {}},
        {"vsync", "Display", "V-Sync", "bool", "false", false, {}},
        {"resolution_scale", "Display", "Internal resolution", "choice", "1", false, {{"1", "1x  (1280x720, native)"}, {"2", "2x  (2560x1440)"}, {"3", "3x  (3840x2160)"}}},
        {"anisotropic_override", "Display", "Texture filtering", "choice", "5", false, {{"-1", "Game default"}, {"0", "Off"}, {"2", "2x anisotropic"}, {"3", "4x anisotropic"}, {"4", "8x anisotropic"}, {"5", "16x anisotropic"}}},
        {"swap_post_effect", "Display", "Anti-aliasing (post)", "choice", "none", false, {{"none", "Off"}, {"fxaa", "FXAA"}, {"fxaa_extreme", "FXAA (extreme)"}}},
        {"video_mode_width", "Display", "Aspect ratio", "choice", "1280", false, {{"1280", "16:9 (1280x720)"}, {"1152", "16:10 (1152x720)"}, {"1456", "21:9 ultrawide (1456x624)"}, {"1792", "32:9 super ultrawide (1792x504)"}, {"960", "4:3 (960x720)"}}},
        {"mrf_fps_max", "Display", "Frame-rate cap", "choice", "60", false, {{"30", "30 (console)"}, {"60", "60"}, {"120", "120"}, {"144", "144"}, {"0", "Unlimited"}}},
        {"video_mode_height", "Display", "", "choice", "720", true, {}},
        {"mrf_fov", "Display", "", "text", "0", true, {}},
        {"present_letterbox", "Display", "Keep aspect ratio (bars instead of stretching)", "bool", "true", false, {}},
        {"readback_resolve", "Rendering", "Text / render-to-texture accuracy", "choice", "full", false, {{"full", "Full (correct text)"}, {"some", "Fast, on cache miss"}, {"fast", "Fastest (text may scramble)"}}},
        {"d3d12_readback_resolve", "Rendering", "GPU-to-CPU readback", "bool", "true", false, {}},
        {"occlusion_query_enable", "Rendering", "Real occlusion queries (HDR exposure)", "bool", "true", false, {}},
        {"direct_host_resolve", "Rendering", "Direct HDR resolve (faster, may band)", "bool", "false", false, {}},
        {"render_target_path_d3d12", "Rendering", "Render target emulation", "choice", "rov", false, {{"rov", "Accurate (ROV)"}, {"", "Fast (RTV)"}}},
        {"present_dither", "Rendering", "Output dithering", "bool", "true", false, {}},
        {"gpu_allow_invalid_fetch_constants", "Rendering", "Console-accurate texture fetch", "bool", "true", false, {}},
        {"d3d12_readback_memexport", "Rendering", "Memexport readback", "bool", "false", false, {}},
        {"async_shader_compilation", "Rendering", "Async shader compilation", "bool", "true", false, {}},
        {"store_shaders", "Rendering", "Shader cache", "bool", "true", false, {}},
        {"d3d12_pipeline_creation_threads", "Rendering", "Shader compile threads", "choice", "-1", false, {{"-1", "Auto"}, {"2", "2"}, {"4", "4"}, {"8", "8"}}},
        {"mrf_overlay", "Overlay", "Show performance overlay at start (toggle in game: F2)", "bool", "false", false, {}},
        {"mrf_overlay_fps", "Overlay", "FPS, frame time, 1% low, stutters", "bool", "true", false, {}},
        {"mrf_overlay_graph", "Overlay", "Frame-time graph", "bool", "true", false, {}},
        {"mrf_overlay_render", "Overlay", "Resolution, draw calls, shader pipelines", "bool", "true", false, {}},
        {"mrf_overlay_memory", "Overlay", "Memory usage", "bool", "true", false, {}},
        {"mrf_overlay_settings", "Overlay", "Active GPU settings", "bool", "true", false, {}},
        {"mrf_shader_toast", "Overlay", "Shader compile notice", "bool", "true", false, {}},
        {"mrf_overlay_corner", "Overlay", "Overlay position", "choice", "0", false, {{"0", "Top left"}, {"1", "Top right"}, {"2", "Bottom left"}, {"3", "Bottom right"}}},
        {"mrf_pc_controls", "Input & Audio", "PC keyboard & mouse controls", "bool", "true", false, {}},
        {"mrf_mouse_sensitivity", "Input & Audio", "Mouse sensitivity", "choice", "1.0", false, {{"0.25", "0.25"}, {"0.5", "0.5"}, {"0.75", "0.75"}, {"1.0", "1.0"}, {"1.25", "1.25"}, {"1.5", "1.5"}, {"2.0", "2.0"}, {"3.0", "3.0"}, {"4.0", "4.0"}}},
        {"mrf_mouse_invert_y", "Input & Audio", "Invert mouse Y", "bool", "false", false, {}},
        {"mnk_mode", "Input & Audio", "Controller-style keyboard (only when PC controls are off)", "bool", "false", false, {}},
        {"mnk_mouse", "Input & Audio", "", "bool", "true", true, {}},
        {"input_backend", "Input & Audio", "Controller API", "choice", "sdl", false, {{"sdl", "SDL (all controllers)"}, {"xinput", "XInput (Xbox controllers)"}}},
        {"audio_mute", "Input & Audio", "Mute audio", "bool", "false", false, {}},
        {"mrf_key_forward", "Controls", "Move forward", "key", "W", false, {}},
        {"mrf_key_back", "Controls", "Move back", "key", "S", false, {}},
        {"mrf_key_left", "Controls", "Move left", "key", "A", false, {}},
        {"mrf_key_right", "Controls", "Move right", "key", "D", false, {}},
        {"mrf_key_walk", "Controls", "Walk (hold)", "key", "Shift", false, {}},
        {"mrf_key_jump", "Controls", "Jump", "key", "Space", false, {}},
        {"mrf_key_crouch", "Controls", "Crouch (hold)", "key", "Ctrl", false, {}},
        {"mrf_key_fire", "Controls", "Fire / throw / use item", "key", "LMB", false, {}},
        {"mrf_key_shove", "Controls", "Shove / heal or give to teammate", "key", "RMB", false, {}},
        {"mrf_key_use", "Controls", "Use / revive / pick up", "key", "E", false, {}},
        {"mrf_key_reload", "Controls", "Reload", "key", "R", false, {}},
        {"mrf_key_zoom", "Controls", "Zoom (scoped weapons)", "key", "MMB", false, {}},
        {"mrf_key_flashlight", "Controls", "Flashlight", "key", "F", false, {}},
        {"mrf_key_switch_weapon", "Controls", "Switch weapon (primary / secondary)", "key", "Q,1,2,WheelUp,WheelDown", false, {}},
        {"mrf_key_grenade", "Controls", "Grenade", "key", "3", false, {}},
        {"mrf_key_health", "Controls", "First aid / defibrillator / upgrade", "key", "4", false, {}},
        {"mrf_key_pills", "Controls", "Pills / adrenaline", "key", "5", false, {}},
        {"mrf_key_voice", "Controls", "Voice commands", "key", "Z,C", false, {}},
        {"mrf_key_turn_around", "Controls", "Quick turn (180)", "key", "V", false, {}},
        {"mrf_key_scoreboard", "Controls", "Scoreboard / vote no", "key", "Tab", false, {}},
        {"mrf_key_pause", "Controls", "Pause menu / vote yes", "key", "Escape", false, {}},
        {"mrf_key_menu_select", "Controls", "Menu: select", "key", "Enter", false, {}},
        {"mrf_key_menu_back", "Controls", "Menu: back", "key", "Backspace", false, {}},
        {"mrf_key_menu_up", "Controls", "Menu: up", "key", "Up", false, {}},
        {"mrf_key_menu_down", "Controls", "Menu: down", "key", "Down", false, {}},
        {"mrf_key_menu_left", "Controls", "Menu: left", "key", "Left", false, {}},
        {"mrf_key_menu_right", "Controls", "Menu: right", "key", "Right", false, {}},
        {"mrf_console_commands", "Mods", "", "text", "", true, {}},
        {"mrf_mod_launch_options", "Mods", "", "text", "", true, {}},
        {"mrf_perf_log", "Debug", "Performance log", "bool", "true", false, {}},
        {"mrf_autoshot", "Debug", "Automatic screenshots", "choice", "0", false, {{"0", "Off"}, {"3", "Every 3 s"}, {"10", "Every 10 s"}, {"30", "Every 30 s"}}},
        {"log_level", "Debug", "Log level", "choice", "info", false, {{"warn", "Warnings only"}, {"info", "Info"}, {"debug", "Debug (slow)"}}},
    };
    // clang-format on
    auto rows = SettingsSchema();
    // Must stop the test on a mismatch, because the loop indexes rows with the size of want and
    // would otherwise read past the end of a shorter table.
    ASSERT_EQ(rows.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const Row &w = want[i];
        const Setting &s = rows[i];
        // Puts the row index and expected key into each failure message; without it, a failed
        // field would not tell which of the 68 rows it came from.
        SCOPED_TRACE(fmt::format("row {} {}", i, w.key));
        EXPECT_EQ(s.Key, w.key);
        EXPECT_EQ(s.Section, w.section);
        EXPECT_EQ(s.Label, w.label);
        EXPECT_EQ(s.Type, w.type);
        EXPECT_EQ(s.Default, w.def);
        EXPECT_EQ(s.Hidden, w.hidden);
        EXPECT_EQ(s.Choices, w.choices);
    }
}

// Compares the dumped text, so field order counts too. Hidden appears when true and is left out
// when false, choices are left out when empty, but help stays even as an empty string.
TEST(SettingsSchema, JsonLeavesOutEmptyChoicesLimitsAndHidden) {
    EXPECT_EQ(
        settingJson(*findSetting("fullscreen")).dump(),
        R"({"key":"fullscreen","section":"Display","label":"Fullscreen","help":"","type":"bool","default":"true"})");
    EXPECT_EQ(
        settingJson(*findSetting("mrf_console_commands")).dump(),
        R"({"key":"mrf_console_commands","section":"Mods","label":"","help":"","type":"text","default":"","hidden":true})");
    ojson j = settingJson(*findSetting("swap_post_effect"));
    // Each choice becomes a two-element array, stored value first and display text second, in
    // schema order. The raw string needs the j delimiter because the text contains )" inside "FXAA
    // (extreme)".
    EXPECT_EQ(j["choices"].dump(), R"j([["none","Off"],["fxaa","FXAA"],["fxaa_extreme","FXAA (extreme)"]])j");
    EXPECT_FALSE(settingJson(*findSetting("vsync"))["help"].get<std::string>().empty());
    EXPECT_EQ(schemaJson().size(), 68u);
}

// One line per parsing rule. Spaces around the name and value go, as does a trailing # remark with
// the spaces before it. A line whose first visible character is ; or [ is skipped even if it holds
// an equals sign, yet a ; inside a value stays, since cmds must come back as a;b;c. The first
// equals sign splits the pair, so expr becomes x=y=z.
TEST(ReadIni, ParsesPairsLikeTheGame) {
    TempDir dir;
    writeText(dir / "a.ini",
              "[Display]\r\n"
              "vsync = true   # remark\r\n"
              "  ; commented=out\n"
              "  [section=ignored]\n"
              "cmds = a;b;c\n"
              "expr=x=y=z\n"
              "no equals sign\n"
              "twice=1\n"
              "twice=2\n"
              "#whole line remark\n"
              "empty=\n"
              "last=no newline");
    // The map starts with an entry to show that readIni adds to what it is given and does not
    // clear it. ReadSettings needs that to stack one source on another.
    SettingsMap m{{"keep", "me"}};
    readIni(dir / "a.ini", m);
    // A repeated name keeps its last value, an empty value is stored as an entry, and the final
    // line counts without a line feed. The carriage return of a CRLF ending is not part of the
    // value.
    SettingsMap want{{"keep", "me"}, {"vsync", "true"}, {"cmds", "a;b;c"},     {"expr", "x=y=z"},
                     {"twice", "2"}, {"empty", ""},     {"last", "no newline"}};
    EXPECT_EQ(m, want);

    // Reading from a path that does not exist is no error either: the map stays as it was, so
    // either ini file may be absent.
    readIni(dir / "missing.ini", m);
    readIni(dir.path(), m);  // a folder reads as nothing
    EXPECT_EQ(m, want);
}

// The length limit lies between the two cases: a line of 60002 characters is read, one of 70005 is
// not. Hitting it ends the reading without an error, so b=2 after the long line is lost while a=1
// before it stays.
TEST(ReadIni, TooLongLineEndsTheFileKeepingEarlierPairs) {
    TempDir dir;
    writeText(dir / "a.ini", "a=1\nlong=" + std::string(70000, 'x') + "\nb=2\n");
    SettingsMap m;
    readIni(dir / "a.ini", m);
    EXPECT_EQ(m, (SettingsMap{{"a", "1"}}));
    writeText(dir / "b.ini", "a=" + std::string(60000, 'x') + "\nb=2\n");
    readIni(dir / "b.ini", m);
    EXPECT_EQ(m["b"], "2");
}

// Each value shows which layer won. The default file turns vsync on and the user file turns it off
// again, while log_level, set only in the default file, beats the schema's "info".
TEST(ReadSettings, LayersSchemaDefaultFileAndUserFile) {
    TempDir dir;
    EXPECT_EQ(ReadSettings(dir.path()), schemaDefaults());

    writeText(dir / "mrf_settings.default.ini", "vsync=true\nlog_level=debug\nextra_default=1\n");
    writeText(dir / "mrf_settings.ini", "vsync=false\nmy_own=42\n");
    SettingsMap m = ReadSettings(dir.path());
    // The 68 schema rows plus extra_default and my_own; names outside the schema survive reading
    // from either file.
    EXPECT_EQ(m.size(), 70u);
    EXPECT_EQ(m["vsync"], "false");
    EXPECT_EQ(m["log_level"], "debug");
    EXPECT_EQ(m["my_own"], "42");
    EXPECT_EQ(m["extra_default"], "1");
}

// The width decides the shape and the height is derived from it, so the stale height "1" is
// replaced in each case. Both the caller's map and the file must hold the corrected pair.
TEST(WriteSettings, NormalisesTheAspectRatio) {
    struct Case {
        const char *width, *wantWidth, *wantHeight;
    };
    // The five widths on offer stay as they are. Two others are moved to the matching narrower
    // shape: 1680 becomes 1456x624 and 2560 becomes 1792x504. Anything else falls back to
    // 1280x720, including " 960", because the width is compared without trimming.
    for (auto [width, wantWidth, wantHeight] : std::initializer_list<Case>{{"960", "960", "720"},
                                                                           {"1152", "1152", "720"},
                                                                           {"1280", "1280", "720"},
                                                                           {"1456", "1456", "624"},
                                                                           {"1680", "1456", "624"},
                                                                           {"1792", "1792", "504"},
                                                                           {"2560", "1792", "504"},
                                                                           {"", "1280", "720"},
                                                                           {"1920", "1280", "720"},
                                                                           {" 960", "1280", "720"}}) {
        SCOPED_TRACE(width);
        // A fresh folder for each width, so nothing read back can come from an earlier case.
        TempDir dir;
        SettingsMap m{{"video_mode_width", width}, {"video_mode_height", "1"}};
        ASSERT_TRUE(WriteSettings(dir.path(), m));
        EXPECT_EQ(m["video_mode_width"], wantWidth);
        EXPECT_EQ(m["video_mode_height"], wantHeight);
        SettingsMap back = ReadSettings(dir.path());
        EXPECT_EQ(back["video_mode_width"], wantWidth);
        EXPECT_EQ(back["video_mode_height"], wantHeight);
    }
    // Without a width in the map there is nothing to derive from, so the map comes back untouched,
    // height "1" included. It also shows that schema defaults are not filled into the caller's
    // map.
    TempDir dir;
    SettingsMap noWidth{{"video_mode_height", "1"}};
    ASSERT_TRUE(WriteSettings(dir.path(), noWidth));
    EXPECT_EQ(noWidth, (SettingsMap{{"video_mode_height", "1"}}));
}

// An empty map still gives a complete file: a row the map lacks is written with its schema
// default, hidden rows included. Sections and keys follow schema order, with a blank line before
// each heading.
TEST(WriteSettings, WritesTheFixedLayout) {
    TempDir dir;
    SettingsMap m;
    ASSERT_TRUE(WriteSettings(dir.path(), m));
    std::string text = readText(dir / "mrf_settings.ini");
    EXPECT_TRUE(text.starts_with(std::string(kHeader) + "\n[Display]\nfullscreen=true\nvsync=false\n"))
        << text;
    EXPECT_NE(text.find("present_letterbox=true\n\n[Rendering]\nreadback_resolve=full\n"), std::string::npos);
    EXPECT_NE(text.find("\n\n[Input & Audio]\nmrf_pc_controls=true\n"), std::string::npos);
    EXPECT_NE(text.find("\n\n[Mods]\nmrf_console_commands=\nmrf_mod_launch_options=\n\n[Debug]\n"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("log_level=info\n"));
    // The heading for the user's own names appears only when there are some to write.
    EXPECT_EQ(text.find("[Custom]"), std::string::npos);
    // Three header lines, 68 settings, and a blank line plus a heading for each of the 7 sections
    // make 85. The count catches a stray or repeated line that the text searches above would miss.
    size_t lines = std::count(text.begin(), text.end(), '\n');
    EXPECT_EQ(lines, 3u + 68u + 2u * 7u);
}

// A name outside the schema is kept if the existing mrf_settings.ini holds it. Being in the map is
// not enough: only_in_default arrives through ReadSettings and page_only is added by hand, and
// neither may be written.
TEST(WriteSettings, KeepsTheUsersOwnNamesButNeverDefaultFileExtras) {
    TempDir dir;
    writeText(dir / "mrf_settings.default.ini", "only_in_default=1\n");
    writeText(dir / "mrf_settings.ini", "my_tweak=5\nvsync=true\n");
    SettingsMap m = ReadSettings(dir.path());
    m["fullscreen"] = "false";
    m["render_target_path_d3d12"] = "";
    m["page_only"] = "x";
    ASSERT_TRUE(WriteSettings(dir.path(), m));
    std::string text = readText(dir / "mrf_settings.ini");
    EXPECT_TRUE(text.ends_with("log_level=info\n\n[Custom]\nmy_tweak=5\n")) << text;
    EXPECT_EQ(text.find("only_in_default"), std::string::npos);
    EXPECT_EQ(text.find("page_only"), std::string::npos);
    // Empty must be written as name= and not skipped; otherwise the next read would fall back to
    // "rov" and undo the choice.
    EXPECT_NE(text.find("\nrender_target_path_d3d12=\n"), std::string::npos);

    // A second save from the page (which sends only schema names) keeps the custom name.
    SettingsMap page = ReadSettings(dir.path());
    EXPECT_EQ(page["render_target_path_d3d12"], "");
    EXPECT_EQ(page["fullscreen"], "false");
    // Stands for a page that knows nothing of my_tweak. The value 5 has to come from the file
    // being replaced, so the writer must read the old file before overwriting it.
    page.erase("my_tweak");
    ASSERT_TRUE(WriteSettings(dir.path(), page));
    EXPECT_EQ(ReadSettings(dir.path())["my_tweak"], "5");
}

// Written as it stands, this value would become two lines, and the second would be read back as a
// setting of its own, turning fullscreen off. The whole save is refused before any file appears,
// and the message names the setting.
TEST(WriteSettings, RefusesLineBreaksInValues) {
    TempDir dir;
    SettingsMap m{{"mrf_key_jump", "Space\nfullscreen=false"}};
    auto s = WriteSettings(dir.path(), m);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "setting \"mrf_key_jump\": a value cannot hold a line break");
    EXPECT_FALSE(platform::pathExists(dir / "mrf_settings.ini"));
}

TEST(MergeSettings, KeepsACarriageReturnInsideAHandEditedValue) {
    // Only an LF ends a line when reading, so a CR inside a line stays in its value.
    TempDir dir;
    // Two kinds of carriage return: the one before X is part of the value and survives, while the
    // one before the line feed belongs to the line ending and is dropped. Merging must accept the
    // first kind, or a hand-edited file like this could not be merged.
    writeText(dir / "mrf_settings.ini", "mrf_key_jump=Space\rX\r\nmy_tweak=a\rb\n");
    ASSERT_TRUE(MergeSettings(dir.path()));
    std::string text = readText(dir / "mrf_settings.ini");
    EXPECT_NE(text.find("\nmrf_key_jump=Space\rX\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\n[Custom]\nmy_tweak=a\rb\n")) << text;
    SettingsMap back = ReadSettings(dir.path());
    EXPECT_EQ(back["mrf_key_jump"], "Space\rX");
    EXPECT_EQ(back["my_tweak"], "a\rb");
}

// The new text must not be written straight over the old file, or a failure halfway would leave it
// cut short and lose the user's settings.
TEST(WriteSettings, FailedWriteLeavesTheOldFileWhole) {
    TempDir dir;
    writeText(dir / "mrf_settings.ini", "vsync=true\nmy_tweak=1\n");
    {
        // Lives only inside these braces, so it is gone before the checks below. The reading also
        // happens here, but the existing file is far under 512 bytes.
        FileSizeLimit limit(512);  // the full file is larger than this
        SettingsMap m = ReadSettings(dir.path());
        auto s = WriteSettings(dir.path(), m);
        ASSERT_FALSE(s);
        EXPECT_NE(s.error().message.find("File too large"), std::string::npos) << s.error().message;
    }
    EXPECT_EQ(readText(dir / "mrf_settings.ini"), "vsync=true\nmy_tweak=1\n");
    // The one entry is the old mrf_settings.ini; a second would be a partly written file that the
    // failed save did not remove.
    size_t entries = 0;
    for ([[maybe_unused]] auto &e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1u) << "a temporary file was left behind";
}

// Both missing levels, new and install, are created on the way to the file.
TEST(WriteSettings, CreatesTheFolderAndReportsWhatFails) {
    TempDir dir;
    SettingsMap m;
    ASSERT_TRUE(WriteSettings(dir / "new/install", m));
    EXPECT_TRUE(platform::pathExists(dir / "new/install/mrf_settings.ini"));

    // A plain file stands where a folder is needed, so creating anything below it must fail.
    writeText(dir / "file", "x");
    auto s = WriteSettings(dir / "file/install", m);
    ASSERT_FALSE(s);
    // The slash binds tighter than the plus signs, so the path is joined first. The error names
    // the part that is not a folder, dir/file, and not the full path that was asked for.
    EXPECT_EQ(s.error().message, "mkdir " + dir / "file" + ": Not a directory");
}

// Merging reads all layers and writes the result as the user's file, normalised on the way: 2560
// ends up as 1792x504. The name extra is dropped because it is known only from the default file.
TEST(MergeSettings, WritesEveryEffectiveValueOnAFreshFolder) {
    TempDir dir;
    writeText(dir / "mrf_settings.default.ini", "vsync=true\nvideo_mode_width=2560\nextra=1\n");
    ASSERT_TRUE(MergeSettings(dir.path()));
    std::string text = readText(dir / "mrf_settings.ini");
    EXPECT_EQ(text.find("[Custom]"), std::string::npos);
    EXPECT_EQ(text.find("extra"), std::string::npos);
    // Read with readIni and not ReadSettings, which would fill gaps from the schema and the
    // default file and so hide a row missing from the written file.
    SettingsMap user;
    readIni(dir / "mrf_settings.ini", user);
    EXPECT_EQ(user.size(), 68u);
    EXPECT_EQ(user["vsync"], "true");
    EXPECT_EQ(user["video_mode_width"], "1792");
    EXPECT_EQ(user["video_mode_height"], "504");
}

// Follows the page's calls in order: fetch, reset, refused saves, then a good save. The checks
// that no file exists depend on that order, since the last save creates it.
TEST(SettingsPage, GetSaveAndReset) {
    TempDir dir;
    writeText(dir / "mrf_settings.default.ini", "log_level=debug\n");
    auto got = getSettings(dir.path());
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["schema"].size(), 68u);
    EXPECT_EQ((*got)["schema"][0]["key"], "fullscreen");
    // The values are the layered ones, so the default file's "debug" shows here and not the
    // schema's "info".
    EXPECT_EQ((*got)["values"]["log_level"], "debug");

    // Takes no folder and just returns the schema defaults, so log_level is "info" in spite of the
    // default file. Nothing reaches the disk until the page saves.
    ojson reset = resetSettings();
    EXPECT_EQ(reset.size(), 68u);
    EXPECT_EQ(reset["log_level"], "info");
    EXPECT_FALSE(platform::pathExists(dir / "mrf_settings.ini"));

    // Three refusals: no folder to save in, a JSON boolean where the value must be a string, and
    // an array where an object is needed. None may leave a file behind.
    auto s = saveSettings("", json{{"vsync", "true"}});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "install the game first; settings are stored with the install");
    EXPECT_FALSE(saveSettings(dir.path(), json{{"vsync", true}}));
    EXPECT_FALSE(saveSettings(dir.path(), json::array()));
    EXPECT_FALSE(platform::pathExists(dir / "mrf_settings.ini"));

    ASSERT_TRUE(saveSettings(dir.path(), json{{"vsync", "true"}, {"video_mode_width", "1680"}}));
    SettingsMap back = ReadSettings(dir.path());
    EXPECT_EQ(back["vsync"], "true");
    // The page sent 1680 and no height; saving goes through the same normalising as WriteSettings,
    // which gives 1456x624.
    EXPECT_EQ(back["video_mode_height"], "624");
    EXPECT_EQ(back["log_level"], "info");  // the page's map had no log_level: the schema default is written
}

// The page may send back a carriage return that came from a hand-edited file, or an untouched
// value would block saving everything else. A line break the user newly enters is still refused.
TEST(SettingsPage, SaveRefusesALineBreakTheFilesDoNotHold) {
    TempDir dir;
    writeText(dir / "mrf_settings.ini", "mrf_key_jump=Space\rX\n");
    // What the page got from the files goes back unchanged.
    ASSERT_TRUE(saveSettings(dir.path(), json{{"mrf_key_jump", "Space\rX"}, {"vsync", "true"}}));
    // The stored value still holds its carriage return here, so the loop shows that the exact
    // value is what counts: "Space\rY" is refused although "Space\rX" was accepted.
    const std::string saved = readText(dir / "mrf_settings.ini");
    for (const char *value : {"Space\rY", "Space\nY", "\r"}) {
        // PrintToString escapes control characters, so the trace shows which value failed instead
        // of breaking the output line.
        SCOPED_TRACE(::testing::PrintToString(value));
        auto s = saveSettings(dir.path(), json{{"mrf_key_jump", value}});
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message, "setting \"mrf_key_jump\": a value cannot hold a line break");
        EXPECT_EQ(readText(dir / "mrf_settings.ini"), saved);
    }
}
