// A diagnostics report: one zip a player attaches to a bug report. "report.txt" says what the launcher
// knows (versions, the system, the install, the runner and its prefix, free space), "vulkan.txt" holds
// the graphics summary where vulkaninfo exists, and the install's own records ride along as they are:
// installed.json, the settings file, mods.json, the last crash log, paths and precache records, and the
// last verification's result.
// Nothing else goes in: no environment, no launcher.json, no other file; the home folder reads "~".
#pragma once

#include <ctime>
#include <string>

#include "base/error.h"
#include "core/records.h"

// "mrf-report-20261218-051500.zip" for that local time.
std::string reportFileName(std::time_t when);

// The text with every mention of the home folder (also as a program in the prefix writes it, "Z:\...")
// shown as "~".
std::string withoutHome(std::string text, const std::string &home);

// Writes the report of the state (as App::state gives it) to zipPath, whole or not at all.
Status WriteReport(const std::string &zipPath, const State &state);
