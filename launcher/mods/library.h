// The mod library of an install folder: one folder per mod in "game/mods", the record of load order,
// on/off state and setting values ("mods.json"), each mod's optional manifest ("mod.json"), the listing
// the Mods page shows and the saving of what the player changed there.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

inline constexpr const char *kModsDir = "game/mods";
inline constexpr const char *kModConfigFile = "mods.json";
inline constexpr const char *kModManifestFile = "mod.json";

// The mods folder of an install folder.
std::string modsFolder(const std::string &installDir);
// The folder of the mod `name`.
std::string modFolder(const std::string &installDir, const std::string &name);

using ModValues = std::map<std::string, std::string>;  // setting key to stored value

// The content of "mods.json".
struct modConfig {
    // Mod names, first = highest priority. Empty optional: never filled (written as null).
    std::optional<std::vector<std::string>> Order;
    std::map<std::string, bool> Enabled;      // a missing name means off
    std::map<std::string, ModValues> Values;  // per mod name; left out of the file when empty
};

// One user setting of a mod.
struct ModSetting {
    std::string Key;    // name used in command templates
    std::string Label;  // caption on the Mods page
    std::string Type;   // "choice", "slider" or "toggle"; anything else has an always-empty value
    double Min = 0, Max = 0, Step = 0;  // slider bounds and step
    std::string Unit;                   // shown after a slider value
    std::string Default;
    std::vector<std::pair<std::string, std::string>> Choices;  // [value, label]
    std::string Help;
    std::string Value;  // current value (never taken from mod.json)
};

// The content of a mod's "mod.json".
struct ModManifest {
    std::string Title, Version, Author, Description;
    std::vector<ModSetting> Settings;
    std::vector<std::string> Commands;       // console command templates
    std::vector<std::string> LaunchOptions;  // game start-up switches
};

// One mod as listed to the page and sent back by it.
struct ModInfo {
    std::string Name;  // folder name: the mod's identity
    bool Enabled = false;
    int64_t Files = 0;
    std::string SizeMB;  // "%.1f MB"
    std::string Title, Version, Author, Description;
    std::vector<ModSetting> Settings;  // with Value filled in
    int64_t Commands = 0;              // number of command templates
    std::vector<std::string> Launch;   // launch options as written in the manifest
};

// Decodes the text of a "mod.json" (keys matched without regard to letter case, unknown keys ignored,
// "value" ignored). The error reads "mod.json: <decoder's message>".
Result<ModManifest> decodeManifest(std::string_view text);
// The manifest of a mod folder: none when it has no "mod.json"; the read error, unchanged, when the
// file cannot be read; a decoding error as decodeManifest gives it.
Result<std::optional<ModManifest>> readManifest(const std::string &modDir);

// "mods.json" of the install folder; a missing, unreadable or invalid file reads as empty.
modConfig loadModConfig(const std::string &installDir);
modConfig decodeModConfig(std::string_view text);
// The file's text: keys order, enabled, values; two-space indent; no final newline.
std::string encodeModConfig(const modConfig &cfg);
// Replaces "mods.json" atomically.
Status saveModConfig(const std::string &installDir, const modConfig &cfg);
Status saveModConfig(const std::string &installDir, std::optional<std::vector<std::string>> order,
                     std::map<std::string, bool> enabled, std::map<std::string, ModValues> values);

// The normalised value of a setting from its stored value (empty: the default).
std::string settingValue(const std::string &stored, const ModSetting &setting);

// The mod folders' names in load order: cfg's order first (names without a folder skipped), then the
// rest in ascending byte order. Creates the mods folder when missing.
Result<std::vector<std::string>> modLoadOrder(const std::string &installDir, const modConfig &cfg);
// The mods of the install folder in load order; creates the mods folder when missing.
Result<std::vector<ModInfo>> ListMods(const std::string &installDir);
// Stores the order, on/off states and setting values of the list the page sends back.
Status SaveMods(const std::string &installDir, const std::vector<ModInfo> &mods);

// The page's forms.
ojson modSettingJson(const ModSetting &s);
ojson modInfoJson(const ModInfo &m);
ojson modListJson(const std::vector<ModInfo> &mods);
// The list the page sends to SaveMods (keys matched without regard to letter case).
Result<std::vector<ModInfo>> decodeModList(const json &list);
