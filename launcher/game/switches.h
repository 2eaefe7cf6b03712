// The Linux players' launch switches: the MangoHud overlay (`mangohud`), GameMode (`gamemoderun`) and
// gamescope (with its output size and a frame limit), wrapped around the game's command when the game is
// played (never around a shader cache build). A switch counts only while its program is on the search
// path; the page shows only those.
//
// The nesting, outermost first:
//   gamescope -W WIDTH -H HEIGHT [-r FPS] -- env NAME=VALUE... gamemoderun mangohud PROGRAM ARGS...
// The variables meant for the game (the runner's WINEPREFIX and the like) are given to `env` inside
// gamescope's command, so they reach the game and never gamescope itself; without gamescope they are set
// on the outermost program, which hands its environment on. GameMode and the overlay go inside gamescope,
// so that they attach to the game, not to the compositor.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

// Output sizes and frame limits the switches accept; 0 leaves the size at kDefault* and sets no limit.
inline constexpr int kDefaultGamescopeWidth = 1920;
inline constexpr int kDefaultGamescopeHeight = 1080;
inline constexpr int kMinGamescopeSide = 320;
inline constexpr int kMaxGamescopeSide = 16384;
inline constexpr int kMaxFrameLimit = 1000;

struct LaunchSwitches {
    bool mangohud = false;
    bool gamemode = false;
    bool gamescope = false;
    int width = 0;  // gamescope's output size (-W, -H); 0: kDefaultGamescope*
    int height = 0;
    int frameLimit = 0;  // gamescope's frame limit (-r); 0: none
};

// Whether the numbers are ones the switches take: each side 0 or from kMinGamescopeSide to
// kMaxGamescopeSide, the frame limit from 0 to kMaxFrameLimit. Fails with what to enter.
Status checkSwitches(const LaunchSwitches &s);

// The switches' programs found on the search path (full paths; empty when absent). `env` is the program
// that sets the game's variables inside gamescope: from the search path, else /usr/bin/env; gamescope
// counts as absent without it.
struct SwitchTools {
    std::string mangohud, gamemoderun, gamescope, env;
};
// Looks the programs up in the search list searchPath (the PATH form); none on a system without the
// switches (platform::hasLaunchSwitches).
SwitchTools findSwitchTools(const std::string &searchPath);

// A program with its arguments and the variables set for it on top of the launcher's environment.
struct GameCommand {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
};

// The game's command inside the switches that are on and whose program was found, nested as above.
// With no such switch the command comes back as it is. Inside gamescope, a first program whose path holds
// "=" is refused (env would take it for a variable).
Result<GameCommand> wrapWithSwitches(const GameCommand &game, const LaunchSwitches &s,
                                     const SwitchTools &tools);

// The page's form: "found" lists the switches whose program is there ("mangohud", "gamemode",
// "gamescope", in that order), then "mangohud", "gamemode", "gamescope" (flags), "gamescope_width" and
// "gamescope_height" (the size used: the default for 0) and "gamescope_frame_limit" (0: none).
ojson switchesJson(const LaunchSwitches &s, const SwitchTools &tools);
// Decodes the page's object (the flags and numbers above; missing members keep their default, "found"
// and unknown ones are ignored). A member of the wrong type, or numbers checkSwitches refuses, are an
// error naming it.
Result<LaunchSwitches> switchesFromJson(const json &j);
