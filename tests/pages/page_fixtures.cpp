// Prepares what the page tests (tests/pages, run by node) and the Windows build's comparisons
// (tests/windows, bench/windows-speed.sh) need on disk, with the project's fixture builders:
//   page_fixtures image PATH [GIB]             a Marrowfall disc image laid out as the game's disc (the
//                                              files the port and Launch need, gameinfo.xtx, campaign
//                                              maps, settings, sounds), so that an install from it
//                                              launches; with GIB, one more file of that size (never
//                                              written: the image stays sparse)
//   page_fixtures bench-image PATH             a disc image of the game with the extraction benchmark's
//                                              files (about 1 GiB of non-zero data)
//   page_fixtures many-files PATH              a disc image of the game with the inspection benchmark's
//                                              20,000 files in 1,000 folders
//   page_fixtures folder DIR                   the same files as an extracted folder
//   page_fixtures package ZIP VERSION [NOTES]  a patch package whose mrf.exe is the stand-in game
//   page_fixtures installed DIR [VERSION]      a ready install folder: game files with five campaign maps,
//                                              the stand-in game as mrf.exe, installed.json when VERSION is
//                                              set
//   --windows (with package or installed)      the Windows stand-in game (win_mrf.exe, MinGW-w64) as mrf.exe,
//                                              for the Windows launcher, which starts it natively
//   page_fixtures restorable DIR OLDER NEWER [STEPS]
//                                              a ready install folder where NEWER was installed over
//                                              OLDER, each from a package (NEWER changes a file of OLDER
//                                              and adds one): OLDER can be restored; with STEPS, a restore
//                                              of OLDER stopped after that many steps
//   page_fixtures releases ZIP TAG [PRE_ZIP PRE_TAG] [--held]
//                                              runs the fake release service with a release (and a
//                                              pre-release) of Tarnwick/MRF-PC-Port; prints one JSON line
//                                              of the environment that points the launcher at it, then
//                                              serves until its standard input closes; with --held the
//                                              release's package stops half-way and never goes on
// Exit code 0 on success, 1 on failure (the reason on standard error), 2 for a wrong command line.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "patch/apply.h"
#include "patch/manifest.h"
#include "patch/restore.h"
#include "support/fake_release_service.h"
#include "support/game_fixture.h"
#include "support/testutil.h"
#include "support/xiso_builder.h"
#include "support/zip_builder.h"

namespace {

const char *kRepo = "Tarnwick/MRF-PC-Port";

// The stand-in game the fixtures carry: the Linux one, or with --windows the Windows one.
bool windowsGame = false;

std::string standInGame() {
    return testProgram(windowsGame ? "win_mrf.exe" : "fake_mrf");
}

std::vector<PackageFile> portFiles() {
    return {{"mrf.exe", readText(standInGame())},
            {"mrf_settings.default.ini", "# defaults\nmrf_fps_limit=60\n"}};
}

void writePackageFile(const std::string &zip, const std::string &version, const std::string &notes) {
    auto files = portFiles();
    PatchManifest m = manifestFor(version, files);
    m.BuildDate = "2026-11-02T10:00:00Z";
    m.Notes = notes;
    writePackage(zip, m, files);
}

// Game files beyond the required ones, as the disc lays them out: the campaign maps the shader cache
// build visits, the configuration and resource files, the sound and media folders.
const std::vector<std::pair<std::string, std::string>> &discExtras() {
    static const std::vector<std::pair<std::string, std::string>> files = [] {
        std::vector<std::pair<std::string, std::string>> f;
        for (const char *map :
             {"c1m1_hotel", "c1m2_streets", "c2m1_highway", "c2m2_fairground", "c3m1_plankcountry"})
            f.push_back({fmt::format("marrowfall/maps/{}.360.bsp", map), "map"});
        f.push_back({"marrowfall/cfg/config_default.cfg", "bind \"w\" \"+forward\"\n"});
        f.push_back({"marrowfall/cfg/valve.rc", "exec config_default\n"});
        f.push_back({"marrowfall/resource/gameui_english.txt", "\"lang\" { }\n"});
        f.push_back({"marrowfall/scripts/game_sounds_manifest.txt", "\"game_sounds_manifest\" { }\n"});
        f.push_back({"marrowfall/sound/ambient/wind.360.wav", "RIFF"});
        f.push_back({"marrowfall/media/intro.360.bik", "BIK"});
        f.push_back({"bin/filesystem_stdio_360.dll", "filesystem"});
        f.push_back({"bin/materialsystem_360.dll", "materialsystem"});
        f.push_back({"marrowfall/pak01_dir.vpk", "vpk"});
        return f;
    }();
    return files;
}

void writeGameFiles(const std::string &dir) {
    writeGameFolder(dir);
    for (const auto &[rel, data] : discExtras())
        writeText(dir + "/" + rel, data);
}

void writeInstalled(const std::string &dir, const std::string &version) {
    writeGameFiles(dir + "/game");
    if (windowsGame)
        std::filesystem::copy_file(standInGame(), dir + "/mrf.exe",
                                   std::filesystem::copy_options::overwrite_existing);
    else
        installFakeGame(dir);
    if (!version.empty()) {
        PatchManifest m = manifestFor(version, {});
        m.BuildDate = "2026-10-01T09:30:00Z";
        m.Notes = "Installed for the page tests.";
        writeText(dir + "/installed.json", EncodeManifest(m));
    }
}

// An installation of `newer` over `older` from their packages; with stopAt, a restore of older that the
// process leaves after that many steps, as if it had been killed there.
void writeRestorable(const std::string &dir, const std::string &older, const std::string &newer, int stopAt) {
    writeInstalled(dir, "");
    TempDir packages;
    for (const std::string &version : {older, newer}) {
        std::vector<PackageFile> files = portFiles();
        files.push_back({"bin/port.dll", "the port's library, " + version});
        if (version == newer) files.push_back({"bin/added.dll", "added in " + version});
        std::string zip = packages / (version + ".zip");
        writePackage(zip, version, files);
        if (auto r = ApplyPatch(zip, dir, {}); !r) throw std::runtime_error(r.error().message);
    }
    if (stopAt > 0) {
        int steps = 0;
        auto r = RestorePatch(dir, older, {}, nullptr, [&] {
            if (++steps == stopAt) std::_Exit(0);
        });
        if (!r) throw std::runtime_error(r.error().message);
    }
}

FakeReleaseService::Release release(FakeReleaseService &svc, const std::string &zip, const std::string &tag,
                                    bool pre, bool held = false) {
    FakeReleaseService::Release r;
    r.tag = tag;
    r.name = "MRF PC Port " + tag;
    r.body = "Fixes the flashlight.\nFaster loading.";
    r.prerelease = pre;
    r.publishedAt = pre ? "2026-12-01T10:00:00Z" : "2026-11-02T10:00:00Z";
    r.assets.push_back(
        svc.fileAsset("mrf-port-patch-" + tag + ".zip", readText(zip),
                      held ? FakeReleaseService::Serve::held : FakeReleaseService::Serve::whole));
    return r;
}

int serveReleases(const std::vector<std::string> &args, bool held) {
    FakeReleaseService svc;
    // Newest first, as the service lists them.
    if (args.size() >= 6) svc.addRelease(kRepo, release(svc, args[4], args[5], true));
    svc.addRelease(kRepo, release(svc, args[2], args[3], false, held));
    json env = json::object();
    for (const auto &[k, v] : svc.env())
        env[k] = v;
    std::cout << env.dump() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> a(argv, argv + argc);
    if (auto w = std::find(a.begin(), a.end(), "--windows"); w != a.end()) {
        windowsGame = true;
        a.erase(w);
    }
    const std::string cmd = a.size() > 1 ? a[1] : "";
    try {
        if (cmd == "image" && (a.size() == 3 || a.size() == 4)) {
            std::filesystem::create_directories(std::filesystem::path(a[2]).parent_path());
            XisoBuilder image = gameImage();
            for (const auto &[rel, data] : discExtras())
                image.file(rel, data);
            if (a.size() == 4)
                image.hole("marrowfall/pak01_000.vpk", uint64_t(std::stod(a[3]) * 1073741824.0));
            image.write(a[2]);
        } else if (cmd == "folder" && a.size() == 3) {
            writeGameFiles(a[2]);
        } else if (cmd == "package" && (a.size() == 4 || a.size() == 5)) {
            writePackageFile(a[2], a[3], a.size() == 5 ? a[4] : "");
        } else if (cmd == "installed" && (a.size() == 3 || a.size() == 4)) {
            writeInstalled(a[2], a.size() == 4 ? a[3] : "");
        } else if (cmd == "restorable" && (a.size() == 5 || a.size() == 6)) {
            writeRestorable(a[2], a[3], a[4], a.size() == 6 ? std::stoi(a[5]) : 0);
        } else if ((cmd == "bench-image" || cmd == "many-files") && a.size() == 3) {
            XisoBuilder image = gameImage(0xFD90000);
            if (cmd == "bench-image")
                addExtractionBenchFiles(image);
            else
                addManyFiles(image);
            image.write(a[2]);
        } else if (cmd == "releases") {
            auto h = std::find(a.begin(), a.end(), "--held");
            const bool held = h != a.end();
            if (held) a.erase(h);
            if (a.size() != 4 && a.size() != 6) {
                std::fprintf(stderr, "usage: see the head of tests/pages/page_fixtures.cpp\n");
                return 2;
            }
            return serveReleases(a, held);
        } else {
            std::fprintf(stderr, "usage: see the head of tests/pages/page_fixtures.cpp\n");
            return 2;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "page_fixtures %s: %s\n", cmd.c_str(), e.what());
        return 1;
    }
    return 0;
}
