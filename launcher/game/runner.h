// Running the Windows build of the game on Linux: whether "mrf.exe" is a Windows program, which
// compatibility runner starts it (Wine, a Proton folder's "proton" script, or "umu-run"), and the program,
// arguments and environment each kind is started with. Every install folder keeps one Windows prefix,
// "prefix" inside it, which the runner creates on first use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "game/switches.h"
#include "platform/platform.h"

enum class RunnerKind { Wine, Proton, Umu };

// "wine", "proton" or "umu", as the state names the kinds.
std::string_view runnerKindName(RunnerKind kind);

// A runner found on this machine or named by the player.
struct Runner {
    RunnerKind kind = RunnerKind::Wine;
    std::string path;        // the wine program, the Proton folder's "proton" script, or umu-run
    std::string version;     // "8.0", "9.0-2"; empty when it cannot be told
    std::string protonPath;  // umu-run: the Proton folder it is given (PROTONPATH); empty for its own
    std::string steamRoot;   // Proton: the Steam folder it belongs to; empty when none is known
};
// {"kind", "version", "path"}.
ojson toJson(const Runner &r);

// Where runners are looked for, and the launcher's settings that shape their environment. Taken from
// the launcher's environment by fromEnvironment(); tests build their own.
struct RunnerPlaces {
    std::string path;              // the program search path (PATH), in the system's list form
    std::string home;              // the user's home folder, which holds the Steam folders
    bool debug = false;            // debug logging is on (MRF_LAUNCHER_DEBUG): Wine keeps its own logging
    bool dllOverridesSet = false;  // the player set WINEDLLOVERRIDES, which is then left alone
    static RunnerPlaces fromEnvironment();
};

// Whether the file begins like a Windows executable: "MZ", and at the offset that the DOS header holds
// at byte 60, the signature "PE\0\0". A file that cannot be read is not one.
bool isWindowsProgram(const std::string &path);

// The runners found, in the order automatic choice prefers them: umu-run on the search path (given the
// newest Proton found as its Proton), every Proton under the Steam folders, newest first
// ("steamapps/common/Proton*" and "compatibilitytools.d/*" holding a "proton" script, in
// "~/.steam/root", "~/.local/share/Steam" and "~/.var/app/com.valvesoftware.Steam/data/Steam"), then
// wine on the search path. A folder reached twice through links is listed once.
std::vector<Runner> findRunners(const RunnerPlaces &places);

// The runner at a path the player chose: "proton" is a Proton folder's script, "umu-run" is umu, any
// other program is taken for Wine. Fails when the path is not an executable file.
Result<Runner> runnerAt(const std::string &path, const RunnerPlaces &places);

// The runner that starts a Windows mrf.exe: the chosen one when set, else the first found. Fails with
// what the player can do when there is none.
Result<Runner> chooseRunner(const std::string &chosen, const RunnerPlaces &places);

// The runner that a game program needs: none for a program that is not a Windows one, else
// chooseRunner's. A Windows program in a folder whose path holds a backslash is refused: no runner can
// express that path (Wine would read "/a/back\slash" as "Z:\a\back\slash").
Result<std::optional<Runner>> runnerFor(const std::string &exe, const std::string &chosen,
                                        const RunnerPlaces &places);

// A path as a program in the prefix sees it: an absolute path becomes "Z:" followed by the path with
// "\" for "/" (the prefix maps Z: to the root folder); a relative path only changes its separators.
std::string windowsPath(std::string_view path);

// Where a path that the game reported in Windows form lies on this machine: "Z:\..." is the root folder,
// another drive letter is looked up in the install folder's prefix ("dosdevices", links resolved, so
// "C:\..." lies in its "drive_c"). Any other text, a Linux path among them, is returned as it is.
std::string hostPath(const std::string &installDir, std::string_view reported);

// The prefix folder of an install folder ("prefix" inside it).
std::string prefixFolder(const std::string &installDir);
// Whether the runner has made the prefix ready for programs (it leaves ".update-timestamp" in the Wine
// prefix, which Proton and umu keep in "pfx" below the folder they are given).
bool prefixReady(const std::string &installDir, RunnerKind kind);

// How to start a Windows program through a runner.
struct RunPlan {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;  // set for the child on top of the launcher's
    std::vector<std::string> makeFolders;                  // made before the start
};
// exe and args as the Windows program is to get them (args already in Windows form). Wine gets
// WINEPREFIX and, unless debugging, WINEDEBUG=-all; Proton gets the "run" verb, STEAM_COMPAT_DATA_PATH
// and STEAM_COMPAT_CLIENT_INSTALL_PATH (its Steam folder, else an empty folder inside the prefix folder);
// umu gets WINEPREFIX, GAMEID and, when known, PROTONPATH. Each gets WINEDLLOVERRIDES "mscoree,mshtml="
// unless the player set one: a new prefix then does not offer to download Mono and Gecko, which the game
// does not use.
RunPlan planRun(const Runner &runner, const std::string &installDir, const std::string &exe,
                const std::vector<std::string> &args, const RunnerPlaces &places);

// Starts the game program exe in its install folder dir with args, given as the game is to get them:
// through runner when there is one (planRun's folders made first), else as it is; inside the launch
// switches that are on and found on places' search path (game/switches.h; none for a shader cache build).
// Through a runner or a switch, what starts leads a process group of its own.
Result<std::shared_ptr<platform::Process>> startGame(const std::string &exe, const std::string &dir,
                                                     const std::vector<std::string> &args,
                                                     const std::optional<Runner> &runner,
                                                     const RunnerPlaces &places,
                                                     const LaunchSwitches &switches = {});

// Ends what still runs in an install folder's prefix: the runner's own wineserver is told to end it
// ("wineserver -k": Wine's beside its wine, a Proton folder's "files/bin/wineserver" with the prefix's
// "pfx", umu's in the Proton it is given), then every process of the user whose environment still names
// the prefix (WINEPREFIX, STEAM_COMPAT_DATA_PATH) is killed. Waits at most a few seconds.
void endPrefix(const Runner &runner, const std::string &installDir);
