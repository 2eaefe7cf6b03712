#include "ui/launcher_functions.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <memory>

#include "base/format.h"
#include "base/paths.h"
#include "core/config_store.h"
#include "core/report.h"
#include "core/steam.h"
#include "core/verify.h"
#include "disc/identify.h"
#include "game/shadercache.h"
#include "game/switches.h"
#include "mods/add.h"
#include "mods/library.h"
#include "mods/overlaps.h"
#include "mods/starter.h"
#include "patch/manifest.h"
#include "platform/platform.h"
#include "release/endpoints.h"
#include "release/releases.h"
#include "settings/settings.h"
#include "ui/bridge.h"
#include "ui/dialogs.h"

namespace {

const char *kNoInstall = "install the game first";
const char *kNoFolderYet = "there is no install folder yet - install the game first";

bool sameFold(const std::string &a, const std::string &b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower((unsigned char)x) == std::tolower((unsigned char)y);
           });
}

// Makes the folder `path` inside the configured install folder when it is missing, under the install
// folder's lock (an existing one is left as it is without taking it).
Status makeInFolder(App &app, const std::string &path) {
    if (platform::pathExists(path)) return ok();
    return app.writeInstallFolder(
        kNoInstall, [&](const std::string &, const CancelFlag &) { return platform::createDirs(path); });
}

// The folder that holds a file, "." when the path names none.
std::string folderOf(const std::string &path) {
    if (path.empty()) return ".";
    return parentDir(path);
}

}  // namespace

std::string repoPageURL(const std::string &repo, const std::string &suffix) {
    return "https://" + webHostName() + "/" + repo + suffix;
}

Status openRepoPage(const std::string &repo, const std::string &suffix) {
    // The repository comes from launcher.json: only owner/name may shape the address.
    if (auto st = checkRepository(repo); !st) return st;
    platform::openURL(repoPageURL(repo, suffix));
    return ok();
}

std::string installDirFromChoice(const std::string &chosen) {
    std::string dir = cleanPath(chosen);
    std::string last = baseName(dir);
    if (platform::pathExists(joinPath(dir, "mrf.exe")) || sameFold(last, "MRF PC Port")) return dir;
    return joinPath(dir, "MRF PC Port");
}

Status bindLauncherFunctions(WindowHost &host, App &app) {
    WindowHost *w = &host;
    App *a = &app;
    auto installDir = [a] { return a->config().InstallDir; };

    struct Binding {
        const char *name;
        WindowHost::BoundFn fn;
    };
    using bridge::typed;
    std::vector<Binding> table;

    table.push_back({"getState", typed([a] { return a->state(); })});
    table.push_back({"pickISO", typed([a, w] {
                         std::string start = folderOf(a->config().IsoPath);
                         return openFileDialog(*w, "Select your Marrowfall (Xbox 360) disc image",
                                               {"Xbox 360 disc image (*.iso)", "*.iso", "All files", "*.*"},
                                               start)
                             .path;
                     })});
    table.push_back({"inspectISO", typed([](const std::string &path) -> Result<ojson> {
                         auto info = InspectISO(path);
                         if (!info) return std::unexpected(info.error());
                         return isoInfoJson(*info);
                     })});
    table.push_back({"pickGameFolder", typed([w]() -> Result<std::string> {
                         Picked p =
                             folderDialog(*w, "Select an extracted Marrowfall folder (contains default.xex)");
                         if (!p.chosen) return std::string();
                         if (auto st = ValidateGameFolder(p.path); !st) return std::unexpected(st.error());
                         return p.path;
                     })});
    table.push_back({"pickInstallDir", typed([w] {
                         Picked p = folderDialog(*w, "Choose where to install the MRF PC Port");
                         return p.chosen ? installDirFromChoice(p.path) : std::string();
                     })});
    table.push_back(
        {"setInstallDir", typed([a](const std::string &path) { return a->setInstallDir(path); })});
    table.push_back({"pickPatchFile", typed([w] {
                         return openFileDialog(*w, "Select an MRF port patch (.zip)",
                                               {"MRF port patch (*.zip)", "*.zip"}, "")
                             .path;
                     })});
    table.push_back({"listMods", typed([a, installDir]() -> Result<ojson> {
                         // Without an install folder this fails with "install the game first". A missing
                         // mods folder is made under the install folder's lock.
                         if (Status made = makeInFolder(*a, modsFolder(installDir())); !made)
                             return std::unexpected(made.error());
                         auto mods = ListMods(installDir());
                         if (!mods) return std::unexpected(mods.error());
                         return modListJson(*mods);
                     })});
    // Which mod wins each file, for the enabled mods in the order the page shows them (saved or not).
    table.push_back(
        {"modOverlaps", typed([installDir](const std::vector<std::string> &names) -> Result<ojson> {
             auto mods = readModFiles(installDir(), names);
             if (!mods) return std::unexpected(mods.error());
             return modOverlapsJson(modOverlaps(*mods));
         })});
    table.push_back({"modSharedFiles", typed([installDir](const std::vector<std::string> &names,
                                                          const std::string &name) -> Result<ojson> {
                         auto mods = readModFiles(installDir(), names);
                         if (!mods) return std::unexpected(mods.error());
                         return sharedFilesJson(sharedFiles(*mods, name));
                     })});
    table.push_back({"saveMods", typed([a](const json &list) -> Status {
                         return a->writeInstallFolder(kNoInstall,
                                                      [&](const std::string &dir, const CancelFlag &) {
                                                          auto mods = decodeModList(list);
                                                          if (!mods)
                                                              return Status(std::unexpected(mods.error()));
                                                          return SaveMods(dir, *mods);
                                                      });
                     })});
    // The diagnostics report goes into the install folder's "logs" (under its lock), or beside launcher.json
    // when there is no install folder yet; the page is told where.
    auto lastReport = std::make_shared<std::string>();
    table.push_back({"saveReport", typed([a, lastReport]() -> Result<std::string> {
                         const State state = a->state();
                         const std::string name = reportFileName(std::time(nullptr));
                         auto write = [&](const std::string &folder) -> Result<std::string> {
                             if (Status made = platform::createDirs(folder); !made)
                                 return std::unexpected(made.error());
                             const std::string path = joinPath(folder, name);
                             if (Status st = WriteReport(path, state); !st)
                                 return std::unexpected(st.error());
                             return path;
                         };
                         auto saved = state.InstallDir.empty()
                                          ? write(parentDir(configPath()))
                                          : a->writeInstallFolder(
                                                kNoInstall, [&](const std::string &dir, const CancelFlag &) {
                                                    return write(platform::foldedPath(dir, "logs"));
                                                });
                         if (saved) *lastReport = *saved;
                         return saved;
                     })});
    table.push_back({"openReportFolder", typed([lastReport]() -> Status {
                         if (lastReport->empty()) return fail("no report has been saved yet");
                         platform::openInExplorer(parentDir(*lastReport));
                         return ok();
                     })});
    // Verify files: the job, and the result it keeps (null before the first verification).
    table.push_back(
        {"verifyFiles", typed([a](const std::string &source) { return a->VerifyFiles(source); })});
    table.push_back({"repairFiles", typed([a](const std::string &source, const std::string &patchFile) {
                         return a->RepairFiles(source, patchFile);
                     })});
    table.push_back({"lastVerify", typed([installDir]() -> ojson {
                         auto r = LastVerifyResult(installDir());
                         return r ? toJson(*r) : ojson(nullptr);
                     })});
    table.push_back(
        {"addModFolder", typed([a, installDir, w]() -> Result<std::string> {
             if (installDir().empty()) return fail(kNoInstall);
             Picked p = folderDialog(
                 *w, "Select a mod folder (laid out like marrowfall: materials, models, scripts, ...)");
             if (!p.chosen) return std::string();
             return a->writeInstallFolder(kNoInstall, [&](const std::string &dir, const CancelFlag &stop) {
                 return AddMod(dir, p.path, &stop);
             });
         })});
    table.push_back(
        {"addModFile", typed([a, installDir, w]() -> Result<std::string> {
             if (installDir().empty()) return fail(kNoInstall);
             Picked p = openFileDialog(*w, "Select a mod (.vpk addon, .zip of loose files, or .360.zip pack)",
                                       {"Mods (*.vpk;*.zip)", "*.vpk;*.zip", "All files", "*.*"}, "");
             if (!p.chosen) return std::string();
             return a->writeInstallFolder(kNoInstall, [&](const std::string &dir, const CancelFlag &stop) {
                 return AddMod(dir, p.path, &stop);
             });
         })});
    table.push_back({"installStarterMods", typed([a] {
                         return a->writeInstallFolder(kNoInstall,
                                                      [](const std::string &dir, const CancelFlag &) {
                                                          return InstallStarterMods(dir);
                                                      });
                     })});
    table.push_back({"openModsFolder", typed([a, installDir]() -> Status {
                         std::string dir = installDir();
                         if (dir.empty()) return ok();
                         std::string mods = modsFolder(dir);
                         if (Status made = makeInFolder(*a, mods); !made) return made;
                         platform::openInExplorer(mods);
                         return ok();
                     })});
    table.push_back({"readPatch", typed([](const std::string &path) -> Result<ojson> {
                         auto m = ReadPatchManifest(path);
                         if (!m) return std::unexpected(m.error());
                         // The manifest's members in the order the file form lists them.
                         ojson out = ojson::parse(EncodeManifest(*m), nullptr, false);
                         if (out.is_discarded()) return fail("cannot read the patch's manifest");
                         return out;
                     })});
    table.push_back({"install", typed([a](const json &req) -> Status {
                         auto r = installRequestFromJson(req);
                         if (!r) return std::unexpected(r.error());
                         return a->Install(*r);
                     })});
    table.push_back({"cancelJob", typed([a] { a->cancelJob(); })});
    table.push_back(
        {"setChannel", typed([a](const std::string &channel) { return a->setChannel(channel); })});
    table.push_back({"setRunner", typed([a](const std::string &path) { return a->setRunner(path); })});
    // A runner the launcher did not find is chosen here, in the launcher's own picker, never by a path the
    // page sends. A cancelled picker changes nothing and answers the state as it is.
    table.push_back(
        {"pickRunner", typed([a, w]() -> Result<State> {
             Picked p = openFileDialog(
                 *w, "Select the runner program (wine, umu-run, or the proton script of a Proton folder)",
                 {"All files", "*.*"}, "");
             if (!p.chosen) return a->state();
             return a->useRunnerProgram(p.path);
         })});
    // The Play page's launch switches (MangoHud, GameMode, gamescope): read, and saved as the page sends
    // them; a value the switches do not take is refused with what to enter, and nothing is saved.
    table.push_back({"launchSwitches", typed([a] { return a->launchSwitchesJson(); })});
    table.push_back({"setLaunchSwitches", typed([a](const json &j) -> Result<ojson> {
                         auto s = switchesFromJson(j);
                         if (!s) return std::unexpected(s.error());
                         return a->setLaunchSwitches(*s);
                     })});
    table.push_back({"listReleases", typed([a] { return a->ListReleases(); })});
    table.push_back({"checkUpdate", typed([a] { return a->CheckUpdate(); })});
    table.push_back({"applyPatch", typed([a](const std::string &source, const std::string &file) {
                         return a->ApplyPatchFrom(source, file);
                     })});
    // The previous patch the Updates page offers to restore: null, or its version and whether a restore
    // to it was interrupted. The restore takes the version the page shows, so it never restores another.
    table.push_back({"previousPatch", typed([a]() -> ojson {
                         auto p = a->previousPatch();
                         if (!p) return nullptr;
                         return ojson{{"version", p->version}, {"interrupted", p->interrupted}};
                     })});
    table.push_back(
        {"restorePatch", typed([a](const std::string &version) { return a->RestorePrevious(version); })});
    table.push_back({"getSettings", typed([installDir] { return getSettings(installDir()); })});
    table.push_back(
        {"saveSettings", typed([a](const json &values) {
             return a->writeInstallFolder(
                 "install the game first; settings are stored with the install",
                 [&](const std::string &dir, const CancelFlag &) { return saveSettings(dir, values); });
         })});
    table.push_back({"resetSettings", typed([] { return resetSettings(); })});
    table.push_back({"launch", typed([a] { return a->Launch(); })});
    table.push_back({"openShaderCache", typed([a, installDir] {
                         // Without an install folder there is no shortcut to write; the window still opens.
                         // The shortcut is written under the folder's lock, and left as it is while another
                         // launcher works there.
                         if (std::string dir = installDir(); !dir.empty() && platform::pathExists(dir))
                             if (auto lock = a->holdInstallFolder(dir)) writeShaderCacheShortcut(dir);
                         return openShaderCacheWindow();
                     })});
    // The Play page's Steam card: which Steam users have the game, adding it (for the configured install
    // folder) and taking it out. While Steam runs the answer says so and nothing changes.
    auto steamAnswer = [](const Result<SteamOutcome> &r) -> Result<ojson> {
        if (!r) return std::unexpected(r.error());
        return toJson(*r);
    };
    table.push_back({"steamStatus", typed([steamAnswer] { return steamAnswer(SteamStatus()); })});
    table.push_back(
        {"addToSteam", typed([steamAnswer, installDir] { return steamAnswer(AddToSteam(installDir())); })});
    table.push_back({"removeFromSteam", typed([steamAnswer] { return steamAnswer(RemoveFromSteam()); })});
    table.push_back({"openInstallFolder", typed([installDir]() -> Status {
                         std::string dir = installDir();
                         if (dir.empty()) return fail(kNoFolderYet);
                         platform::openInExplorer(dir);
                         return ok();
                     })});
    table.push_back({"openLogs", typed([a, installDir]() -> Status {
                         std::string dir = installDir();
                         if (dir.empty()) return fail(kNoFolderYet);
                         std::string logs = platform::foldedPath(dir, "logs");
                         if (Status made = makeInFolder(*a, logs); !made) return made;
                         platform::openInExplorer(logs);
                         return ok();
                     })});
    table.push_back({"openReleases", typed([a] { return openRepoPage(a->config().Repo, "/releases"); })});
    table.push_back({"openRepo", typed([a] { return openRepoPage(a->config().Repo, ""); })});
    table.push_back({"exitLauncher", typed([w] { w->terminate(); })});
    // Two answers the page needs beyond the state: the release service's web host that the GitHub option
    // names, and the default install folder for a disc image the player has just chosen.
    table.push_back({"webHost", typed([] { return webHostName(); })});
    // The space an install request needs and the space free at its folder, for the Install page before
    // Begin install; and a desktop notice, for a job that ends while the window is not in front.
    table.push_back({"installSpace", typed([a](const json &req) -> Result<ojson> {
                         auto r = installRequestFromJson(req);
                         if (!r) return std::unexpected(r.error());
                         auto space = a->installSpace(*r);
                         if (!space) return std::unexpected(space.error());
                         return toJson(*space);
                     })});
    table.push_back({"notify", typed([](const std::string &title, const std::string &body) {
                         platform::notifyUser(title, body, platform::NoticeKind::Information);
                     })});
    table.push_back(
        {"defaultInstallDir", typed([](const std::string &image) { return defaultInstallDir(image); })});

    for (Binding &b : table)
        if (auto st = host.bind(b.name, std::move(b.fn)); !st) return st;
    return ok();
}
