// The port's settings files in the install folder: "mrf_settings.default.ini" (delivered with the patch,
// only read) and "mrf_settings.ini" (the player's file, rewritten in a fixed layout). Effective values
// are the schema defaults overlaid by both files. Also the logic of the Settings page's operations.
#pragma once

#include <map>
#include <string>

#include "base/error.h"
#include "base/json.h"

// Setting name to value; names compare exactly and may be outside the schema.
using SettingsMap = std::map<std::string, std::string>;

inline constexpr const char *kDefaultSettingsFile = "mrf_settings.default.ini";
inline constexpr const char *kUserSettingsFile = "mrf_settings.ini";

// Adds the name=value pairs of the file at path to values (a later value replaces an earlier one).
// A file that cannot be opened or read adds nothing; nothing is reported.
void readIni(const std::string &path, SettingsMap &values);
// The same over text already in memory.
void parseIni(std::string_view text, SettingsMap &values);

// The effective settings of an install folder: schema defaults, then the default file, then the
// player's file.
SettingsMap ReadSettings(const std::string &installDir);

// The text of the player's file for values over the player's existing pairs: the schema rows, then the
// existing names outside the schema. Fails when a value holds an LF, the one line break readIni knows.
Result<std::string> settingsText(const SettingsMap &values, const SettingsMap &existing);

// Writes the player's file of installDir from values, replacing the old file atomically. Normalises
// the aspect-ratio pair in values first.
Status WriteSettings(const std::string &installDir, SettingsMap &values);

// Rewrites the player's file with every schema setting at its effective value, keeping the player's
// own extra names.
Status MergeSettings(const std::string &installDir);

// The Settings page's operations, for the configured install folder.
// {"schema": [rows...], "values": {name: value}}; never fails.
Result<ojson> getSettings(const std::string &installDir);
// values is the page's object of name to text value; a line break in a value is refused, except a CR
// in a value the files already hold.
Status saveSettings(const std::string &installDir, const json &values);
// Every schema name with its schema default; writes nothing.
ojson resetSettings();
