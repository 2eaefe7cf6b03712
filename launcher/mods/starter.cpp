/*
 * Groups the embedded files by their first path segment, copies each group into the mods folder
 * and enters it in the mod configuration. The configuration is loaded once, changed in memory
 * after each successful copy and saved after the last one, so it lists a new mod only when all its
 * files were written.
 */
#include "mods/starter.h"

#include <map>

#include "base/archive_path.h"
#include "base/format.h"
#include "base/paths.h"
#include "mods/add.h"
#include "mods/embedded_files.h"
#include "mods/library.h"
#include "platform/platform.h"

namespace {

struct StarterMod {
    std::vector<const EmbeddedFile *> files;
    std::string_view manifest;  // the text of its mod.json, if any
};

// The embedded mods by folder name, in ascending order.
std::map<std::string, StarterMod> starterMods() {
    std::map<std::string, StarterMod> mods;
    for (const auto &f : starterModFiles()) {
        size_t slash = f.path.find('/');
        if (slash == std::string_view::npos) continue;  // a plain file beside the mods is not a mod
        // The first file of a folder creates its entry: "a/cfg/x.cfg" goes under "a". The pointers
        // kept here need the embedded table to outlive the map.
        StarterMod &m = mods[std::string(f.path.substr(0, slash))];
        m.files.push_back(&f);
        // Only a manifest directly in the mod's folder counts; "a/sub/mod.json" leaves
        // "sub/mod.json" here and does not match.
        if (f.path.substr(slash + 1) == kModManifestFile) m.manifest = f.data;
    }
    return mods;
}

Status copyStarterMod(const std::string &folder, const StarterMod &mod, const std::string &dest) {
    if (auto s = platform::createDirs(dest); !s) return s;
    for (const EmbeddedFile *f : mod.files) {
        // Drops the folder name and its slash, since dest may be named after the title instead.
        auto rel = archiveRelativePath(f->path.substr(folder.size() + 1));
        if (!rel || *rel == ".")
            return fail("starter mod file {} has no place in its folder", quote(f->path));
        std::string out = joinPath(dest, *rel);
        if (auto s = platform::createDirs(parentDir(out)); !s) return s;
        auto file = platform::PartFile::create(out);
        if (!file) return std::unexpected(file.error());
        if (auto s = file->writeAll(f->data); !s) return s;
        if (auto s = file->commit(); !s) return s;
    }
    return ok();
}

}  // namespace

Result<std::vector<std::string>> InstallStarterMods(const std::string &installDir) {
    if (installDir.empty()) return fail("install the game first");
    modConfig cfg = loadModConfig(installDir);
    std::vector<std::string> installed;
    for (const auto &[folder, mod] : starterMods()) {
        auto manifest = decodeManifest(mod.manifest);  // missing or undecodable: no title
        std::string title = manifest ? manifest->Title : "";
        std::string name = title.empty() ? folder : sanitizeModName(title);
        std::string dest = modFolder(installDir, name);
        // This check also protects the player's files: the removal after a failed copy can only
        // hit a folder that was absent before.
        if (platform::lstatPath(dest)) continue;  // present, whatever it holds
        if (auto s = copyStarterMod(folder, mod, dest); !s) {
            (void)platform::removeAll(dest);
            return std::unexpected(s.error());
        }
        // A configuration without an order needs an empty list first; new mods then go last, at
        // the lowest priority.
        if (!cfg.Order) cfg.Order.emplace();
        cfg.Order->push_back(name);
        cfg.Enabled[name] = true;
        installed.push_back(name);
    }
    if (auto s = saveModConfig(installDir, cfg); !s) return std::unexpected(s.error());
    return installed;
}
