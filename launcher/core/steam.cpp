/*
 * Connects the launcher to the Steam shortcut functions and words their outcome for the page and
 * for people. Adding, removing and asking for the status follow the same path: find the user's
 * Steam folders, find this program's own path, then pass both on, stopping at the first error. The
 * resulting SteamOutcome goes to toJson for structured output or to describe for one sentence.
 */
#include "core/steam.h"

#include <fmt/format.h>

#include "platform/platform.h"

namespace {

// These words are the "change" values in toJson's output, so whoever reads that JSON depends on
// them.
const char *changeName(SteamUserChange c) {
    switch (c) {
        case SteamUserChange::Added:
            return "added";
        case SteamUserChange::Updated:
            return "updated";
        case SteamUserChange::Removed:
            return "removed";
        case SteamUserChange::Present:
            return "present";
        case SteamUserChange::Absent:
            return "absent";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new one is not handled.
    return "absent";
}

// The launcher as Steam starts it: this very program.
Result<std::string> launcherProgram() {
    // Adding, removing and status all take the path from here, so they name the same program.
    auto self = platform::selfExePath();
    if (!self) return wrap(self.error(), "cannot find the launcher's own program: {}", self.error().message);
    return self;
}

}  // namespace

Result<SteamPlaces> userSteamPlaces() {
    SteamPlaces places;
    places.home = platform::homeDir();
    auto folders = platform::steamFolders(places.home);
    // No folders means that the system is not supported, which is reported as a failure and not as
    // an empty list.
    if (!folders) return fail("adding the game to Steam is not supported on this system yet");
    places.folders = std::move(*folders);
    return places;
}

Result<SteamOutcome> AddToSteam(const std::string &installDir) {
    if (installDir.empty()) return fail("install the game first");
    auto places = userSteamPlaces();
    if (!places) return std::unexpected(places.error());
    auto program = launcherProgram();
    if (!program) return std::unexpected(program.error());
    return AddSteamShortcut(*places, SteamShortcut{*program, installDir});
}

Result<SteamOutcome> RemoveFromSteam() {
    auto places = userSteamPlaces();
    if (!places) return std::unexpected(places.error());
    auto program = launcherProgram();
    if (!program) return std::unexpected(program.error());
    return RemoveSteamShortcut(*places, *program);
}

Result<SteamOutcome> SteamStatus() {
    auto places = userSteamPlaces();
    if (!places) return std::unexpected(places.error());
    auto program = launcherProgram();
    if (!program) return std::unexpected(program.error());
    return SteamShortcutStatus(*places, *program);
}

ojson toJson(const SteamOutcome &o) {
    ojson users = ojson::array();
    for (const SteamUser &u : o.users)
        users.push_back(ojson{{"id", u.id}, {"file", u.file}, {"change", changeName(u.change)}});
    return ojson{{"steam_running", o.steamRunning}, {"app_id", o.appId}, {"users", std::move(users)}};
}

std::string describe(const SteamOutcome &o) {
    // Comes first because the advice to close Steam matters more than any per-user result.
    if (o.steamRunning)
        return "Steam is running - close Steam, then try again (Steam rewrites its shortcuts when it exits)";
    size_t changed = 0;
    const char *what = "";
    // Added, Updated and Removed count as changes: one Added and two Updated give "added to Steam
    // for 3 users". The wording follows the last changed user.
    for (const SteamUser &u : o.users) {
        if (u.change == SteamUserChange::Added || u.change == SteamUserChange::Updated) what = "added to";
        if (u.change == SteamUserChange::Removed) what = "removed from";
        if (u.change != SteamUserChange::Absent && u.change != SteamUserChange::Present) ++changed;
    }
    if (changed == 0) return "the game is not in Steam's library";
    return fmt::format("{} Steam for {} user{}", what, changed, changed == 1 ? "" : "s");
}
