/*
 * Holds the table of launcher settings and serves it as a read-only span, through a lookup by key
 * and as JSON. The table is built once, on first use, and not changed afterwards, so pointers and
 * views into it stay usable while the program runs. The lookup index and the JSON both draw on
 * that one table, so a setting is added or changed by editing a single row. Hidden rows take the
 * same paths as the others, and nothing here filters them out.
 */
#include "settings/schema.h"

#include <unordered_map>

#include "base/record.h"

namespace {

using Choices = std::vector<std::pair<std::string, std::string>>;

// Choices come before help, so a row with a help text but no choices passes {} in between, as
// vsync does. The default is text whatever the type: "true" for a switch, "60" for a number. Min,
// Max and Hidden stay as Setting initialises them.
Setting row(const char *key, const char *section, const char *label, const char *type, const char *def,
            Choices choices = {}, const char *help = "") {
    Setting s;
    s.Key = key;
    s.Section = section;
    s.Label = label;
    s.Help = help;
    s.Type = type;
    s.Default = def;
    s.Choices = std::move(choices);
    return s;
}

// Leaves label, choices and help empty. video_mode_height is therefore of type "choice" without
// listing any choices, and code that walks the choices must accept an empty list.
Setting hidden(const char *key, const char *section, const char *type, const char *def) {
    Setting s = row(key, section, "", type, def);
    s.Hidden = true;
    return s;
}

// Puts each binding into the section "Controls". def names one input, or several separated by
// commas without spaces: "Z,C" gives voice commands two keys, and "Q,1,2,WheelUp,WheelDown" gives
// the weapon switch five.
Setting key(const char *name, const char *label, const char *def) {
    return row(name, "Controls", label, "key", def);
}

// The order of the rows is the order SettingsSchema hands out. Rows of one section stand together,
// so a new one belongs inside its block rather than at the end.
std::vector<Setting> buildSchema() {
    // A mistyped variable does not compile, whereas a mistyped literal would quietly start another
    // section.
    const char *display = "Display", *rendering = "Rendering", *overlay = "Overlay", *input = "Input & Audio",
               *mods = "Mods", *debug = "Debug";
    // In a visible choice row the default must be spelled exactly like the first half of one of
    // its pairs: mouse sensitivity uses "1.0", and "1" would match none. The second half is
    // wording, so the numbers can differ, as with "5" beside 16x anisotropic. The width row holds
    // the width alone; the height has its own hidden row, whose 720 goes with the default 1280.
    // The ultrawide modes stay below 1280 x 720 = 921600 pixels, with 1456 x 624 = 908544 and 1792
    // x 504 = 903168, as the help text promises.
    std::vector<Setting> rows = {
        row("fullscreen", display, "Fullscreen", "bool", "true"),
        row("vsync", display, "V-Sync", "bool", "false", {},
            "On: the game is held to the display's refresh rate and falls back to a steady 30 when it "
            "cannot keep 60. Off: any frame rate in between, with possible tearing."),
        row("resolution_scale", display, "Internal resolution", "choice", "1",
            {{"1", "1x  (1280x720, native)"}, {"2", "2x  (2560x1440)"}, {"3", "3x  (3840x2160)"}},
            "Draws the game above its native 1280x720. Each step up costs more GPU time."),
        row("anisotropic_override", display, "Texture filtering", "choice", "5",
            {{"-1", "Game default"},
             {"0", "Off"},
             {"2", "2x anisotropic"},
             {"3", "4x anisotropic"},
             {"4", "8x anisotropic"},
             {"5", "16x anisotropic"}}),
        row("swap_post_effect", display, "Anti-aliasing (post)", "choice", "none",
            {{"none", "Off"}, {"fxaa", "FXAA"}, {"fxaa_extreme", "FXAA (extreme)"}}),
        row("video_mode_width", display, "Aspect ratio", "choice", "1280",
            {{"1280", "16:9 (1280x720)"},
             {"1152", "16:10 (1152x720)"},
             {"1456", "21:9 ultrawide (1456x624)"},
             {"1792", "32:9 super ultrawide (1792x504)"},
             {"960", "4:3 (960x720)"}},
            "The game renders natively in this shape, so a wider ratio shows more of the world; the HUD "
            "and menus keep their proportions and movies stay 16:9 with bars at the sides. The ultrawide "
            "modes use no more pixels than 16:9, because every frame has to fit in the console's 10 MB of "
            "EDRAM: pair them with an internal resolution of 2x or 3x."),
        row("mrf_fps_max", display, "Frame-rate cap", "choice", "60",
            {{"30", "30 (console)"}, {"60", "60"}, {"120", "120"}, {"144", "144"}, {"0", "Unlimited"}},
            "The console version runs at 30 at most. The game simulates on a fixed tick, so a higher cap "
            "only makes motion smoother."),
        hidden("video_mode_height", display, "choice", "720"),
        hidden("mrf_fov", display, "text", "0"),
        row("present_letterbox", display, "Keep aspect ratio (bars instead of stretching)", "bool", "true"),

        row("readback_resolve", rendering, "Text / render-to-texture accuracy", "choice", "full",
            {{"full", "Full (correct text)"},
             {"some", "Fast, on cache miss"},
             {"fast", "Fastest (text may scramble)"}},
            "Menu and HUD text is only correct with Full. The faster modes stall the GPU less but hand "
            "back stale data, which shows up as scrambled letters."),
        row("d3d12_readback_resolve", rendering, "GPU-to-CPU readback", "bool", "true"),
        row("occlusion_query_enable", rendering, "Real occlusion queries (HDR exposure)", "bool", "true", {},
            "The engine measures scene brightness for its auto-exposure with occlusion queries. Turned "
            "off, the results are faked and scenes come out washed out or too dark."),
        row("direct_host_resolve", rendering, "Direct HDR resolve (faster, may band)", "bool", "false", {},
            "Best left off: the direct path skips the conversion of the console's HDR formats and causes "
            "colour banding."),
        row("render_target_path_d3d12", rendering, "Render target emulation", "choice", "rov",
            {{"rov", "Accurate (ROV)"}, {"", "Fast (RTV)"}},
            "Accurate (ROV) reproduces the console's EDRAM HDR formats exactly and fixes dark or banded "
            "lighting. Fast (RTV) needs less GPU time, but lighting in dark areas is wrong."),
        row("present_dither", rendering, "Output dithering", "bool", "true", {},
            "Hides banding in dark gradients such as smoke, fog and the edge of the flashlight beam."),
        row("gpu_allow_invalid_fetch_constants", rendering, "Console-accurate texture fetch", "bool", "true",
            {},
            "Keeps draws that the console would still render; cutscenes and movies need it. Turn it off "
            "only for debugging."),
        row("d3d12_readback_memexport", rendering, "Memexport readback", "bool", "false", {},
            "Lets the CPU read what shaders export to memory. Worth a try when particles or videos are "
            "missing; it costs some frame rate."),
        row("async_shader_compilation", rendering, "Async shader compilation", "bool", "true", {},
            "Compiles new shaders in the background rather than freezing the game while they build."),
        row("store_shaders", rendering, "Shader cache", "bool", "true", {},
            "Keeps compiled shaders on disk so that later sessions do not stutter."),
        row("d3d12_pipeline_creation_threads", rendering, "Shader compile threads", "choice", "-1",
            {{"-1", "Auto"}, {"2", "2"}, {"4", "4"}, {"8", "8"}}),

        row("mrf_overlay", overlay, "Show performance overlay at start (toggle in game: F2)", "bool",
            "false"),
        row("mrf_overlay_fps", overlay, "FPS, frame time, 1% low, stutters", "bool", "true"),
        row("mrf_overlay_graph", overlay, "Frame-time graph", "bool", "true"),
        row("mrf_overlay_render", overlay, "Resolution, draw calls, shader pipelines", "bool", "true"),
        row("mrf_overlay_memory", overlay, "Memory usage", "bool", "true"),
        row("mrf_overlay_settings", overlay, "Active GPU settings", "bool", "true"),
        row("mrf_shader_toast", overlay, "Shader compile notice", "bool", "true", {},
            "Shows a small notice at the bottom of the screen while new shaders compile, which is what "
            "causes first-time hitches."),
        row("mrf_overlay_corner", overlay, "Overlay position", "choice", "0",
            {{"0", "Top left"}, {"1", "Top right"}, {"2", "Bottom left"}, {"3", "Bottom right"}}),

        row("mrf_pc_controls", input, "PC keyboard & mouse controls", "bool", "true", {},
            "Plays like the PC version: WASD to move, the mouse to look, left click to fire, right click "
            "to shove, R to reload, E to use. Every key can be changed on the Controls page, and a "
            "controller keeps working alongside."),
        row("mrf_mouse_sensitivity", input, "Mouse sensitivity", "choice", "1.0",
            {{"0.25", "0.25"},
             {"0.5", "0.5"},
             {"0.75", "0.75"},
             {"1.0", "1.0"},
             {"1.25", "1.25"},
             {"1.5", "1.5"},
             {"2.0", "2.0"},
             {"3.0", "3.0"},
             {"4.0", "4.0"}}),
        row("mrf_mouse_invert_y", input, "Invert mouse Y", "bool", "false"),
        row("mnk_mode", input, "Controller-style keyboard (only when PC controls are off)", "bool", "false",
            {}, "The generic mapping of keyboard and mouse onto a controller; not needed with PC controls."),
        hidden("mnk_mouse", input, "bool", "true"),
        row("input_backend", input, "Controller API", "choice", "sdl",
            {{"sdl", "SDL (all controllers)"}, {"xinput", "XInput (Xbox controllers)"}}),
        row("audio_mute", input, "Mute audio", "bool", "false"),

        key("mrf_key_forward", "Move forward", "W"),
        key("mrf_key_back", "Move back", "S"),
        key("mrf_key_left", "Move left", "A"),
        key("mrf_key_right", "Move right", "D"),
        key("mrf_key_walk", "Walk (hold)", "Shift"),
        key("mrf_key_jump", "Jump", "Space"),
        key("mrf_key_crouch", "Crouch (hold)", "Ctrl"),
        key("mrf_key_fire", "Fire / throw / use item", "LMB"),
        key("mrf_key_shove", "Shove / heal or give to teammate", "RMB"),
        key("mrf_key_use", "Use / revive / pick up", "E"),
        key("mrf_key_reload", "Reload", "R"),
        key("mrf_key_zoom", "Zoom (scoped weapons)", "MMB"),
        key("mrf_key_flashlight", "Flashlight", "F"),
        key("mrf_key_switch_weapon", "Switch weapon (primary / secondary)", "Q,1,2,WheelUp,WheelDown"),
        key("mrf_key_grenade", "Grenade", "3"),
        key("mrf_key_health", "First aid / defibrillator / upgrade", "4"),
        key("mrf_key_pills", "Pills / adrenaline", "5"),
        key("mrf_key_voice", "Voice commands", "Z,C"),
        key("mrf_key_turn_around", "Quick turn (180)", "V"),
        key("mrf_key_scoreboard", "Scoreboard / vote no", "Tab"),
        key("mrf_key_pause", "Pause menu / vote yes", "Escape"),
        key("mrf_key_menu_select", "Menu: select", "Enter"),
        key("mrf_key_menu_back", "Menu: back", "Backspace"),
        key("mrf_key_menu_up", "Menu: up", "Up"),
        key("mrf_key_menu_down", "Menu: down", "Down"),
        key("mrf_key_menu_left", "Menu: left", "Left"),
        key("mrf_key_menu_right", "Menu: right", "Right"),

        hidden("mrf_console_commands", mods, "text", ""),
        hidden("mrf_mod_launch_options", mods, "text", ""),

        row("mrf_perf_log", debug, "Performance log", "bool", "true", {},
            "Writes logs\\perf_summary.csv every 5 seconds: game FPS, lowest FPS, stutters, shaders "
            "compiled and memory."),
        row("mrf_autoshot", debug, "Automatic screenshots", "choice", "0",
            {{"0", "Off"}, {"3", "Every 3 s"}, {"10", "Every 10 s"}, {"30", "Every 30 s"}},
            "Saves a screenshot to logs\\shots every few seconds, handy when reporting a problem. F12 "
            "always takes one."),
        row("log_level", debug, "Log level", "choice", "info",
            {{"warn", "Warnings only"}, {"info", "Info"}, {"debug", "Debug (slow)"}},
            "Debug logging costs frame time; keep Info for playing."),
    };
    // No input is the default of two key rows, and none of them uses F2 or F12, which the overlay
    // and screenshot texts name. A new default should keep to both.
    return rows;
}

const std::vector<Setting> &schemaRows() {
    // A local static is built on the first call, and the language makes other threads wait until
    // it is complete. It is also ready for callers that run while globals are still being
    // initialised.
    static const std::vector<Setting> rows = buildSchema();
    return rows;
}

}  // namespace

// The span points into the static table, so a caller may keep it without copying the rows.
std::span<const Setting> SettingsSchema() {
    return schemaRows();
}

// Returns null for an unknown key. The match is exact, so vsync is found and VSync is not. In here
// key is the parameter and hides the helper key() above.
const Setting *findSetting(std::string_view key) {
    // The map holds views of the keys and addresses of the rows, which stay valid because the
    // vector behind schemaRows() is const. The rows are completed before the index is, so at exit
    // they are destroyed after it.
    static const std::unordered_map<std::string_view, const Setting *> index = [] {
        std::unordered_map<std::string_view, const Setting *> m;
        // emplace keeps an entry that is already there. If two rows shared a key, both would be in
        // the schema but only the first would be found here.
        for (const Setting &s : schemaRows())
            m.emplace(s.Key, &s);
        return m;
    }();
    auto it = index.find(key);
    return it == index.end() ? nullptr : it->second;
}

namespace {

// Choices are a list of pairs, so the table below names this function for them instead of the
// member.
ojson settingChoicesJson(const Setting &s) {
    return record::encodeChoices(s.Choices);
}

// The left column is the format readers of the JSON depend on; a member can be renamed without
// changing it. A field added to Setting reaches the JSON only with an entry here. Those marked
// omitZero are left out when zero or false, so a reader has to take a missing "hidden" as false.
constexpr auto kSettingFields = std::to_array<record::Field<Setting>>({
    {"key", &Setting::Key},
    {"section", &Setting::Section},
    {"label", &Setting::Label},
    {"help", &Setting::Help},
    {"type", &Setting::Type},
    {"default", &Setting::Default},
    {"choices", settingChoicesJson},
    {"min", &Setting::Min, record::Rule::omitZero},
    {"max", &Setting::Max, record::Rule::omitZero},
    {"hidden", &Setting::Hidden, record::Rule::omitZero},
});

}  // namespace

ojson settingJson(const Setting &s) {
    return record::encode(s, kSettingFields);
}

// Covers hidden rows too, so the receiver must look at "hidden" itself when deciding what to show.
// The list is encoded anew on each call.
ojson schemaJson() {
    return record::encodeList(SettingsSchema(), settingJson);
}
