/*
 * Checks the launch switches, finds their programs, builds the nested command and converts the
 * switches to and from the page's JSON. The paths in SwitchTools decide which switches count, both
 * for the command and for the page's list, and an empty path means absent. switchesFromJson passes
 * its result through checkSwitches, while wrapWithSwitches uses the numbers as they come, so its
 * callers must check them first.
 */
#include "game/switches.h"

#include <cmath>

#include "base/format.h"
#include "base/record.h"
#include "platform/platform.h"

namespace {

constexpr const char *kSystemEnv = "/usr/bin/env";

// Both directions use this table: switchesJson encodes through it and switchesFromJson decodes
// through it. A new number also needs its range in checkSwitches and its key in the loop of
// switchesFromJson.
constexpr auto kSwitchFields = std::to_array<record::Field<LaunchSwitches>>({
    {"mangohud", &LaunchSwitches::mangohud},
    {"gamemode", &LaunchSwitches::gamemode},
    {"gamescope", &LaunchSwitches::gamescope},
    {"gamescope_width", &LaunchSwitches::width},
    {"gamescope_height", &LaunchSwitches::height},
    {"gamescope_frame_limit", &LaunchSwitches::frameLimit},
});

// 0 passes because it selects the default size; 320 and 16384 pass too, while 319 and -1 fail.
bool sideOk(int side) {
    return side == 0 || (side >= kMinGamescopeSide && side <= kMaxGamescopeSide);
}

bool isExecutableFile(const std::string &path) {
    auto info = platform::statPath(path);
    return info && info->isRegular && info->executable;
}

}  // namespace

Status checkSwitches(const LaunchSwitches &s) {
    if (!sideOk(s.width) || !sideOk(s.height))
        return fail("the gamescope output size must be from {} to {} pixels on each side", kMinGamescopeSide,
                    kMaxGamescopeSide);
    if (s.frameLimit < 0 || s.frameLimit > kMaxFrameLimit)
        return fail("the gamescope frame limit must be from 1 to {} frames per second, or 0 for none",
                    kMaxFrameLimit);
    return ok();
}

SwitchTools findSwitchTools(const std::string &searchPath) {
    SwitchTools t;
    // With all paths empty, wrapWithSwitches hands the command back unchanged.
    if (!platform::hasLaunchSwitches()) return t;
    const std::vector<std::string> folders = platform::splitSearchPath(searchPath);
    auto find = [&](const char *name) { return platform::findInFolders(name, folders, false); };
    t.mangohud = find("mangohud");
    t.gamemoderun = find("gamemoderun");
    t.env = find("env");
    if (t.env.empty() && isExecutableFile(kSystemEnv)) t.env = kSystemEnv;
    // Looked up only once env is known, so a filled gamescope path implies a filled env path.
    // switchesJson relies on this when it tests gamescope alone.
    if (!t.env.empty()) t.gamescope = find("gamescope");
    return t;
}

Result<GameCommand> wrapWithSwitches(const GameCommand &game, const LaunchSwitches &s,
                                     const SwitchTools &tools) {
    // A switch that is on but has no program is dropped without an error, so the game still
    // starts.
    const bool overlay = s.mangohud && !tools.mangohud.empty();
    const bool gamemode = s.gamemode && !tools.gamemoderun.empty();
    const bool gamescope = s.gamescope && !tools.gamescope.empty() && !tools.env.empty();
    if (!overlay && !gamemode && !gamescope) return game;

    // Inside out: the game, the overlay, GameMode.
    std::vector<std::string> inner;
    if (gamemode) inner.push_back(tools.gamemoderun);
    if (overlay) inner.push_back(tools.mangohud);
    inner.push_back(game.program);
    inner.insert(inner.end(), game.args.begin(), game.args.end());

    GameCommand out;
    if (!gamescope) {
        // inner holds at least the game's program, so front() and begin() + 1 are valid. With both
        // switches on, the program is gamemoderun and the arguments begin with mangohud and the
        // game's program.
        out.program = inner.front();
        out.args.assign(inner.begin() + 1, inner.end());
        out.env = game.env;
        return out;
    }
    out.program = tools.gamescope;
    // Each side falls back by itself: width 0 with height 720 gives -W 1920 -H 720.
    out.args = {"-W", std::to_string(s.width ? s.width : kDefaultGamescopeWidth), "-H",
                std::to_string(s.height ? s.height : kDefaultGamescopeHeight)};
    if (s.frameLimit > 0) out.args.insert(out.args.end(), {"-r", std::to_string(s.frameLimit)});
    // Ends gamescope's own options, so that dashed arguments of the game are not read as its own.
    out.args.push_back("--");
    // out.env stays empty here, since the variables travel as words after env. Without variables
    // env is left out, and a path with "=" is then accepted.
    if (!game.env.empty()) {
        // env takes every word with "=" before the program for a variable.
        if (inner.front().find('=') != std::string::npos)
            return fail(
                "gamescope cannot start {}: its path holds \"=\" - move it to a folder without one, "
                "or switch gamescope off on the Play page",
                quote(inner.front()));
        out.args.push_back(tools.env);
        for (const auto &[name, value] : game.env)
            out.args.push_back(name + "=" + value);
    }
    out.args.insert(out.args.end(), inner.begin(), inner.end());
    return out;
}

ojson switchesJson(const LaunchSwitches &s, const SwitchTools &tools) {
    ojson j = ojson::object();
    ojson found = ojson::array();
    if (!tools.mangohud.empty()) found.push_back("mangohud");
    if (!tools.gamemoderun.empty()) found.push_back("gamemode");
    if (!tools.gamescope.empty()) found.push_back("gamescope");
    j["found"] = std::move(found);
    LaunchSwitches shown = s;
    if (!shown.width) shown.width = kDefaultGamescopeWidth;
    if (!shown.height) shown.height = kDefaultGamescopeHeight;
    const ojson members = record::encode(shown, kSwitchFields);
    for (const auto &[key, value] : members.items())
        j[key] = value;
    return j;
}

Result<LaunchSwitches> switchesFromJson(const json &j) {
    LaunchSwitches s;
    // A number far outside an int is refused as out of range, never wrapped into it.
    if (j.is_object())
        for (const char *key : {"gamescope_width", "gamescope_height", "gamescope_frame_limit"})
            if (const json *m = findMemberFold(j, key);
                m && m->is_number() && std::fabs(m->get<double>()) > kMaxGamescopeSide) {
                // The -1 is a value checkSwitches refuses, so a huge number gets the usual range
                // message. A bad height is reported through width because both sides share one
                // message.
                LaunchSwitches bad;
                (std::string_view(key) == "gamescope_frame_limit" ? bad.frameLimit : bad.width) = -1;
                return std::unexpected(checkSwitches(bad).error());
            }
    if (Status st = record::decode(j, s, kSwitchFields, record::WrongType::refuse, "launch switches: "); !st)
        return std::unexpected(st.error());
    // Catches what the loop above lets through, such as a width of 100 or a frame limit of 5000.
    if (Status st = checkSwitches(s); !st) return std::unexpected(st.error());
    return s;
}
