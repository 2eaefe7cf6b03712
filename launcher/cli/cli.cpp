/*
 * Matches the first argument against a table of mode words and runs the function of the matching
 * row. The result tells main whether a mode took the command line, and with which exit code;
 * otherwise main goes on to open the launcher window.
 */
#include "cli/cli.h"

#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "platform/platform.h"

namespace {

struct Mode {
    std::string_view word;
    size_t minArgs;  // counting the mode word
    std::string_view usage;
    int (*run)(const std::vector<std::string> &);
};

// A row's minimum is what lets its function index the required arguments unchecked: --install
// needs 4, so args[1] to args[3] exist, while the optional log at args[4] is tested there.
constexpr Mode kModes[] = {
    {"--install", 4,
     "usage: mrf-launcher --install <game.iso|folder> <installDir> <patch.zip|github|github-pre|skip> "
     "[log.txt]",
     runInstallMode},
    {"--publish", 3,
     "usage: mrf-launcher --publish <patch.zip> <version> [--prerelease] [--notes text] [--file path] "
     "[--repo "
     "owner/name] [--log file]",
     runPublishMode},
    {"--make-patch", 4, "usage: mrf-launcher --make-patch <buildDir> <version> <out.zip> [notes]",
     runMakePatchMode},
    {"--inspect-iso", 2, "usage: mrf-launcher --inspect-iso <file.iso> [report.txt]", runInspectIsoMode},
    {"--play", 1, "usage: mrf-launcher --play [installDir]", runPlayMode},
    {"--verify", 2, "usage: mrf-launcher --verify <installDir> [game.iso|folder]", runVerifyMode},
    {"--add-to-steam", 1, "usage: mrf-launcher --add-to-steam [installDir]", runAddToSteamMode},
    {"--remove-from-steam", 1, "usage: mrf-launcher --remove-from-steam", runRemoveFromSteamMode},
};

}  // namespace

CliResult cli(const std::vector<std::string> &args) {
    if (args.empty()) return {};
    for (const Mode &m : kModes) {
        if (args[0] != m.word) continue;
        platform::attachConsole();
        // "--play" alone passes with a count of 1; surplus arguments are left to the mode.
        if (args.size() < m.minArgs) {
            fmt::print("{}\n", m.usage);
            std::fflush(stdout);
            return {true, 2};
        }
        int code = m.run(args);
        std::fflush(stdout);
        return {true, code};
    }
    return {};
}
