// The built-in schema of the port's runtime settings: 68 rows in the order of the settings file and of
// the Settings page, each with its section, label, help text, type, default and choices.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

// One row of the schema.
struct Setting {
    std::string Key;      // name as written in the settings file
    std::string Section;  // file section and page card
    std::string Label;    // caption on the Settings page; empty for hidden rows
    std::string Help;     // explanation under the label; often empty
    std::string Type;     // "bool", "choice", "text" or "key"
    std::string Default;  // value used when no file gives one
    std::vector<std::pair<std::string, std::string>> Choices;  // [value, label] in display order
    int64_t Min = 0;                                           // reserved
    int64_t Max = 0;                                           // reserved
    bool Hidden = false;                                       // not shown on the Settings page
};

// The schema rows in table order.
std::span<const Setting> SettingsSchema();

// The row named key (names compare exactly), or nullptr.
const Setting *findSetting(std::string_view key);

// The page's form of a row: key, section, label, help, type, default, then choices, min, max and hidden
// only when they are not empty, zero or false.
ojson settingJson(const Setting &s);
// Every row in table order.
ojson schemaJson();
