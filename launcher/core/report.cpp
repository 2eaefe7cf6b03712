/*
 * Builds the diagnostics zip from a State snapshot, the Vulkan summary and a fixed list of records
 * in the install folder. WriteReport gathers the home folder and the summary first, then adds the
 * entries one by one and finishes the zip last. Each text goes through one helper that applies
 * withoutHome, so new entries should be added through it as well. A record that is absent is
 * skipped and one that cannot be read leaves a note in its place, while a failure to write the zip
 * ends the report.
 */
#include "core/report.h"

#include <array>
#include <cctype>
#include <chrono>

#include "base/format.h"
#include "base/paths.h"
#include "base/timefmt.h"
#include "game/runner.h"
#include "mods/library.h"
#include "patch/manifest.h"
#include "patch/zip.h"
#include "platform/platform.h"
#include "settings/settings.h"

namespace {

// The install's records that a maintainer reads first, by their place in the install folder.
constexpr std::array kInstallRecords = {"installed.json", kUserSettingsFile, kModConfigFile,
                                        "logs/crash.txt", "logs/paths.txt",  "logs/precache.json",
                                        "verify.json"};
constexpr uint64_t kMaxRecordBytes = 4 << 20;  // a record larger than this is cut, and says so

// Replaces each mention of the folder `what` (not "/home/anna" for "/home/ann": the next character must
// end the name).
void replaceFolder(std::string &text, std::string_view what, std::string_view with) {
    // Bytes from 0x80 up belong to UTF-8 letters and so continue a name. The unsigned char
    // matters, since isalnum is undefined for negative values.
    auto endsName = [&](size_t at) {
        if (at >= text.size()) return true;
        unsigned char c = text[at];
        return !(std::isalnum(c) || c == '.' || c == '_' || c == '-' || c >= 0x80);
    };
    // what must not be empty, which withoutHome ensures. After a replacement the search goes on
    // behind the inserted text, so that text is not searched again.
    for (size_t at = text.find(what); at != std::string::npos;) {
        if (endsName(at + what.size())) {
            text.replace(at, what.size(), with);
            at = text.find(what, at + with.size());
        } else {
            at = text.find(what, at + 1);
        }
    }
}

std::string runnerLine(const State &s) {
    if (s.ActiveRunner) {
        const Runner &r = *s.ActiveRunner;
        std::string line = std::string(runnerKindName(r.kind));
        if (!r.version.empty()) line += " " + r.version;
        line += " (" + r.path + ")";
        if (!s.RunnerChoice.empty()) line += ", chosen by the player";
        return line;
    }
    if (!s.RunnerError.empty()) return "none: " + s.RunnerError;
    // With neither a runner nor an error, an installed port starts without one; "-" means there is
    // no port to start.
    return s.PortInstalled ? "not needed" : "-";
}

std::string reportText(const State &s, std::string_view vulkan) {
    std::string t;
    auto line = [&](std::string_view name, std::string_view value) {
        t += fmt::format("{}: {}\n", name, value);
    };
    line("MRF PC Port launcher report", rfc3339Local(std::time(nullptr)));
    line("Launcher", s.LauncherVersion);
    line("System", platform::systemDescription());
    line("Install folder", s.InstallDir.empty() ? "none" : s.InstallDir);
    if (!s.InstallDir.empty()) {
        line("Game files", s.GameInstalled ? "ready" : s.GameError);
        line("Port", s.PortInstalled ? "installed" : "not installed");
        line("Patch", s.PatchVersion.empty() ? "none" : s.PatchVersion + " (" + s.PatchDate + ")");
        // The install folder may not exist yet, so its parent is measured then; if measuring
        // fails, the error message takes the place of the number.
        auto free = platform::volumeFreeBytes(platform::pathExists(s.InstallDir) ? s.InstallDir
                                                                                 : parentDir(s.InstallDir));
        line("Free space", free ? gigabytes(*free) : free.error().message);
        line("Runner", runnerLine(s));
        if (s.ActiveRunner)
            line("Prefix", prefixReady(s.InstallDir, s.ActiveRunner->kind) ? "ready" : "not made yet");
    }
    line("Update channel", s.Channel);
    line("Graphics", vulkan.empty() ? "vulkaninfo not found" : "see vulkan.txt");
    return t;
}

// The Vulkan summary (devices, driver names and versions), empty when vulkaninfo is missing or fails.
std::string vulkanSummary() {
    if (platform::findInPath("vulkaninfo").empty()) return {};
    platform::CaptureOptions options;
    // The limits of 20 seconds and 256 KiB keep a hanging or chatty vulkaninfo from holding up or
    // bloating the report.
    options.timeout = std::chrono::seconds(20);
    options.maxOutput = 256 << 10;
    auto out = platform::runCaptured("vulkaninfo", {"--summary"}, options);
    if (!out || out->out.empty()) return {};
    return out->out;
}

}  // namespace

std::string reportFileName(std::time_t when) {
    // "2026-12-18T05:15:00+01:00" gives "20261218-051500".
    std::string stamp;
    // The first 19 characters end with the seconds, which keeps the zone offset out of the name.
    for (char c : rfc3339Local(when).substr(0, 19))
        if (c == 'T')
            stamp += '-';
        else if (c != '-' && c != ':')
            stamp += c;
    return "mrf-report-" + stamp + ".zip";
}

std::string withoutHome(std::string text, const std::string &home) {
    std::string h = home;
    // Trailing slashes go, so "/home/ann/" also matches "/home/ann" at the end of a path; a lone
    // "/" is kept for the length test below.
    while (h.size() > 1 && h.back() == '/')
        h.pop_back();
    if (h.size() < 2) return text;  // a home of "/" would turn every path into "~"
    // A program in the prefix writes the home folder as "Z:\home\NAME".
    std::string windows = "Z:" + h;
    for (char &c : windows)
        if (c == '/') c = '\\';
    replaceFolder(text, windows, "~");
    replaceFolder(text, h, "~");
    return text;
}

Status WriteReport(const std::string &zipPath, const State &state) {
    const std::string home = platform::homeDir();
    const std::string vulkan = vulkanSummary();
    auto zip = ZipWriter::create(zipPath);
    if (!zip) return std::unexpected(zip.error());
    const auto now = std::time(nullptr);
    auto add = [&](std::string_view name, std::string text) {
        return zip->addData(name, withoutHome(std::move(text), home), ZipMethod::Deflate, now);
    };
    if (Status st = add("report.txt", reportText(state, vulkan)); !st) return st;
    if (!vulkan.empty())
        if (Status st = add("vulkan.txt", vulkan); !st) return st;
    if (!state.InstallDir.empty()) {
        for (const char *rel : kInstallRecords) {
            const std::string path = platform::foldedPath(state.InstallDir, rel);
            auto info = platform::statPath(path);
            // Most installs lack some of these records, such as a crash log, so absence is no
            // error; folders are passed over too.
            if (!info || !info->isRegular) continue;
            auto text = platform::readFile(path, kMaxRecordBytes);
            std::string body = text ? *text : "(could not be read: " + text.error().message + ")\n";
            // The entry is named by the listed relative path, not by the path found on disk.
            if (Status st = add(rel, std::move(body)); !st) return st;
        }
    }
    return zip->finish();
}
