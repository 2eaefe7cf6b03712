// The one version order of the launcher: patch versions, release tags and the launcher's own version.
#pragma once

#include <string>
#include <string_view>

// The launcher's own version, compared with a patch's minimum launcher version and sent as user agent.
// Defined once, as the project's version in CMakeLists.txt.
inline constexpr std::string_view kLauncherVersion = MRF_LAUNCHER_VERSION;

// -1 when a is lower than b, 0 when equal, +1 when higher. "v1.3.0" equals "1.3.0"; a version with a
// suffix ("-beta", "+build7") is a pre-release and sorts below the same core without one.
int CompareVersions(std::string_view a, std::string_view b);

struct VersionParts {
    std::string core;
    std::string suffix;
};
// Trims white space, drops one leading "v" then one leading "V", and splits at the first "-" or "+".
VersionParts splitVersion(std::string_view v);
// Compares two field lists cut at ".", "-" and "_": numeric fields by value, others as text.
int compareParts(std::string_view a, std::string_view b);
bool isSep(char c);
