// The --install mode: a whole installation without the launcher window. Game files from a disc image or
// an extracted folder, then the port's patch from a local package or the newest published release, then
// a final check; one line per step and tens of progress, mirrored into an optional log with CR LF ends.
// The launcher configuration is neither read nor written.
#include <algorithm>
#include <cmath>
#include <functional>

#include <fmt/format.h>

#include "base/paths.h"
#include "cli/cli.h"
#include "cli/mode_install.h"
#include "core/app.h"
#include "core/workflows.h"
#include "disc/copy_engine.h"
#include "disc/identify.h"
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
    std::string gameDir = joinPath(installDir, "game");
    std::function<void()> removeDownload;  // set once a package was downloaded

    auto run = [&]() -> Status {
        auto info = platform::statPath(source);
        if (info && info->isDir) {
            if (auto s = ValidateGameFolder(source); !s) return s;
            if (auto s = copyTree(source, gameDir, never, report); !s) return s;
        } else {
            if (auto i = InspectISO(source); !i) return std::unexpected(i.error());
            if (auto s = ExtractISO(source, gameDir, never, report); !s) return s;
        }

        if (patchSource != "skip") {
            std::string package = patchSource;
            if (patchSource == "github" || patchSource == "github-pre") {
                auto release = LatestRelease(std::string(kDefaultRepo),
                                             patchSource == "github" ? "release" : "prerelease");
                if (!release) return std::unexpected(release.error());
                auto downloaded = downloadPatchAsset(*release, report);
                if (!downloaded) return std::unexpected(downloaded.error());
                removeDownload = downloaded->cleanup;
                package = downloaded->path;
            }
            auto manifest = ApplyPatch(package, installDir, report);
            if (!manifest) return std::unexpected(manifest.error());
            out.line(fmt::format("patch {} installed", manifest->Version));
        }
        return ValidateGameFolder(gameDir);
    };

    Status result = run();
    if (removeDownload) removeDownload();
    if (!result) {
        out.line(fmt::format("FAILED: {}", result.error().message));
        return 1;
    }
    out.line(fmt::format("OK: installed to {}", installDir));
    return 0;
}
