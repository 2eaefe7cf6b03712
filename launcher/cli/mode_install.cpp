// The --install mode: a whole installation without the launcher window. Game files from a disc image or
// an extracted folder, then the port's patch from a local package or the newest published release, then
// a final check; one line per step and tens of progress, mirrored into an optional log with CR LF ends.
// The launcher configuration is neither read nor written; the steps are those of the window's Install
// job (core/install_workflow.h).
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/paths.h"
#include "cli/cli.h"
#include "cli/mode_install.h"
#include "core/config_store.h"
#include "core/install_workflow.h"
#include "patch/apply.h"
#include "platform/platform.h"
#include "release/releases.h"

InstallOutput::InstallOutput(const std::string *logPath) : console_(logPath ? *logPath : std::string()) {}

void InstallOutput::line(std::string_view text) {
    if (sink_) return sink_(text);
    console_.line(text);
}

namespace {

// The whole part of percent divided by ten, as integer division does it (truncated towards zero).
long long tensOf(double percent) {
    if (!std::isfinite(percent)) return 0;
    constexpr double kLimit = 1e17;
    return static_cast<long long>(std::trunc(std::clamp(percent, -kLimit, kLimit))) / 10;
}

}  // namespace

void InstallOutput::progress(const Progress &p) {
    std::string key = fmt::format("{} {}", p.Stage, tensOf(p.Percent));
    if (key == lastKey_) return;
    lastKey_ = std::move(key);
    line(fmt::format("[{:3.0f}%] {}  {}", p.Percent, p.Stage, p.Detail));
}

int runInstallMode(const std::vector<std::string> &args) {
    const std::string &source = args[1];
    const std::string &installDir = args[2];
    const std::string &patchSource = args[3];
    InstallOutput out(args.size() > 4 ? &args[4] : nullptr);
    ProgressFn report = [&out](const Progress &p) { out.progress(p); };

    if (!isAbsolutePath(installDir)) {
        out.line("FAILED: install dir must be a full path");
        return 1;
    }

    // Nothing cancels a command-line install but ending the process.
    CancelFlag never{0};
    InstallSteps steps;
    auto info = platform::statPath(source);
    if (info && info->isDir)
        steps.gameFolder = source;
    else
        steps.isoPath = source;
    steps.installDir = installDir;
    if (patchSource != "skip") {
        if (patchSource == "github" || patchSource == "github-pre") {
            // The built-in repository; the configuration is not consulted.
            std::string channel = patchSource == "github" ? "release" : "prerelease";
            steps.obtainPatch = [channel](const ProgressFn &r) -> Result<ObtainedPatch> {
                auto release = LatestRelease(std::string(kDefaultRepo), channel);
                if (!release) return std::unexpected(release.error());
                return downloadPatchAsset(*release, r);
            };
        } else {
            // A package that cannot be installed stops the install before any game file is copied.
            if (auto m = CheckPatchPackage(patchSource); !m) {
                out.line(fmt::format("FAILED: {}", m.error().message));
                return 1;
            }
            steps.obtainPatch = [patchSource](const ProgressFn &) -> Result<ObtainedPatch> {
                return ObtainedPatch{patchSource, [] {}};
            };
        }
        steps.patchInstalled = [&out](const PatchManifest &m) {
            out.line(fmt::format("patch {} installed", m.Version));
        };
    }

    Status result = runInstall(steps, never, report);
    if (!result) {
        out.line(fmt::format("FAILED: {}", result.error().message));
        return 1;
    }
    out.line(fmt::format("OK: installed to {}", installDir));
    return 0;
}
