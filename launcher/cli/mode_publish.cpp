// The --publish mode: publishes a patch package (and extra files) as a release, for maintainers.
#include <fmt/format.h>

#include "cli/cli.h"
#include "cli/mode_output.h"
#include "core/app.h"
#include "patch/manifest.h"
#include "patch/version.h"
#include "release/publish.h"

namespace {

// An option that is not given keeps its default here: a full release in kDefaultRepo, no extra
// files and no log.
struct PublishArgs {
    std::string package;
    std::string version;
    bool prerelease = false;
    std::string notes;
    std::vector<std::string> files;
    std::string repo{kDefaultRepo};
    std::string logPath;
};

}  // namespace

// args must hold at least three entries, since the package and version are read before any length
// check. Exit code 2 means an option lacked its value, 1 a failed check or publication.
int runPublishMode(const std::vector<std::string> &args) {
    PublishArgs a;
    a.package = args[1];
    a.version = args[2];
    for (size_t i = 3; i < args.size(); ++i) {
        const std::string &opt = args[i];
        bool takesValue = opt == "--notes" || opt == "--file" || opt == "--repo" || opt == "--log";
        if (opt == "--prerelease") {
            a.prerelease = true;
            continue;
        }
        if (!takesValue) continue;  // anything else is ignored
        if (i + 1 >= args.size()) {
            fmt::print("missing value for {}\n", opt);
            return 2;
        }
        // The next argument is the value whatever it looks like: "--notes --prerelease" sets the
        // notes to "--prerelease" and leaves the flag off.
        const std::string &value = args[++i];
        if (opt == "--notes")
            a.notes = value;
        else if (opt == "--file") {
            if (!value.empty()) a.files.push_back(value);
        } else if (opt == "--repo")
            a.repo = value;
        else
            a.logPath = value;
    }

    // Opened after parsing because --log may stand anywhere among the options.
    ModeOutput out(a.logPath);
    PublishLog log = [&out](const std::string &line) { out.line(line); };

    auto manifest = ReadPatchManifest(a.package);
    if (!manifest) {
        log("FAILED: " + manifest.error().message);
        return 1;
    }
    // Compared before Publish runs, so a mistyped version ends the mode with nothing published.
    if (CompareVersions(manifest->Version, a.version) != 0) {
        log(fmt::format("FAILED: {} is version {}, not {}", a.package, manifest->Version, a.version));
        return 1;
    }
    // Notes given on the command line win; the package's own fill in only when those are empty.
    if (a.notes.empty()) a.notes = manifest->Notes;

    std::vector<std::string> files{a.package};
    files.insert(files.end(), a.files.begin(), a.files.end());
    auto page = Publish(log, a.repo, a.version, a.notes, a.prerelease, files);
    if (!page) {
        log("FAILED: " + page.error().message);
        return 1;
    }
    log("OK: published " + *page);
    return 0;
}
