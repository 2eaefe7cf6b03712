#include "mods/overlaps.h"

#include <algorithm>
#include <functional>
#include <set>

#include "base/fold.h"
#include "base/format.h"
#include "base/paths.h"
#include "base/record.h"
#include "mods/library.h"
#include "platform/platform.h"

namespace {

// One file of one mod, placed by the digest of its folded path. Sorting these brings every path that
// several mods hold together without keeping a folded copy of each of the (up to millions of) paths.
struct Holder {
    uint64_t hash;
    uint32_t mod;
    uint32_t file;
};

// FNV-1a of the path with its letters folded. Game paths are nearly always ASCII, which folds byte by byte
// without a copy; any other path is folded whole first.
uint64_t foldedDigest(std::string_view path) {
    auto fnv = [](std::string_view bytes, bool lowerAscii) {
        uint64_t h = 14695981039346656037ull;
        for (unsigned char c : bytes) {
            if (lowerAscii && c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
            h = (h ^ c) * 1099511628211ull;
        }
        return h;
    };
    for (unsigned char c : path)
        if (c >= 0x80) return fnv(foldCase(path), false);
    return fnv(path, true);
}

// Calls shared once for each path that two or more of the mods hold (letter case ignored), with its holders
// in load order (a mod holding the path in two spellings appears twice, both in its place).
void forEachSharedPath(const std::vector<ModFiles> &mods,
                       const std::function<void(const std::vector<Holder> &)> &shared) {
    std::vector<Holder> all;
    size_t total = 0;
    for (const ModFiles &m : mods)
        total += m.Files.size();
    all.reserve(total);
    for (uint32_t m = 0; m < mods.size(); ++m)
        for (uint32_t f = 0; f < mods[m].Files.size(); ++f)
            all.push_back({foldedDigest(mods[m].Files[f]), m, f});
    std::sort(all.begin(), all.end(), [](const Holder &a, const Holder &b) {
        return std::tie(a.hash, a.mod, a.file) < std::tie(b.hash, b.mod, b.file);
    });

    auto path = [&](const Holder &h) -> const std::string & { return mods[h.mod].Files[h.file]; };
    std::vector<std::pair<std::string, std::vector<Holder>>> groups;
    for (size_t i = 0; i < all.size();) {
        size_t j = i + 1;
        while (j < all.size() && all[j].hash == all[i].hash)
            ++j;
        // One mod alone with this digest shares nothing (two of its own spellings do not count).
        if (all[j - 1].mod != all[i].mod) {
            // Equal digests are nearly always one path; unequal paths that collide are told apart here.
            groups.clear();
            for (size_t k = i; k < j; ++k) {
                std::string folded = foldCase(path(all[k]));
                auto g = std::find_if(groups.begin(), groups.end(),
                                      [&](const auto &x) { return x.first == folded; });
                if (g == groups.end())
                    groups.push_back({std::move(folded), {all[k]}});
                else
                    g->second.push_back(all[k]);
            }
            for (const auto &[folded, holders] : groups)
                if (holders.front().mod != holders.back().mod) shared(holders);
        }
        i = j;
    }
}

constexpr auto kOverlapFields = std::to_array<record::Field<ModOverlap>>({
    {"name", &ModOverlap::Name},
    {"files", &ModOverlap::Files},
    {"overridden", &ModOverlap::Overridden},
    {"overrides", &ModOverlap::Overrides},
    {"all_overridden", &ModOverlap::AllOverridden},
});

constexpr auto kSharedFileFields = std::to_array<record::Field<SharedFile>>({
    {"file", &SharedFile::File},
    {"winner", &SharedFile::Winner},
    {"mods", &SharedFile::Mods},
});

}  // namespace

std::vector<ModOverlap> modOverlaps(const std::vector<ModFiles> &mods) {
    std::vector<ModOverlap> out(mods.size());
    for (size_t m = 0; m < mods.size(); ++m) {
        out[m].Name = mods[m].Name;
        out[m].Files = int64_t(mods[m].Files.size());
    }
    forEachSharedPath(mods, [&](const std::vector<Holder> &holders) {
        const uint32_t winner = holders.front().mod;
        for (const Holder &h : holders)
            ++(h.mod == winner ? out[h.mod].Overrides : out[h.mod].Overridden);
    });
    for (ModOverlap &o : out)
        o.AllOverridden = o.Files > 0 && o.Overridden == o.Files;
    return out;
}

std::vector<SharedFile> sharedFiles(const std::vector<ModFiles> &mods, std::string_view name) {
    auto it = std::find_if(mods.begin(), mods.end(), [&](const ModFiles &m) { return m.Name == name; });
    if (it == mods.end()) return {};
    const uint32_t asked = uint32_t(it - mods.begin());
    std::vector<std::pair<uint32_t, SharedFile>> found;  // by the asked mod's file index
    forEachSharedPath(mods, [&](const std::vector<Holder> &holders) {
        std::vector<std::string> names;
        for (const Holder &h : holders)
            if (names.empty() || names.back() != mods[h.mod].Name) names.push_back(mods[h.mod].Name);
        for (const Holder &h : holders)
            if (h.mod == asked)
                found.push_back({h.file, {mods[asked].Files[h.file], mods[holders.front().mod].Name, names}});
    });
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<SharedFile> out;
    out.reserve(found.size());
    for (auto &[file, shared] : found)
        out.push_back(std::move(shared));
    return out;
}

Result<std::vector<ModFiles>> readModFiles(const std::string &installDir,
                                           const std::vector<std::string> &names) {
    if (installDir.empty()) return fail("install the game first");
    const std::string dir = modsFolder(installDir);
    // Names come from the page: only the mod folders themselves may be read.
    std::set<std::string> folders;
    if (platform::pathExists(dir)) {
        auto listed = platform::listFolder(dir);
        if (!listed) return std::unexpected(listed.error());
        for (const std::string &name : *listed)
            if (auto st = platform::statPath(joinPath(dir, name)); st && st->isDir) folders.insert(name);
    }
    std::vector<ModFiles> mods;
    std::set<std::string> seen;
    for (const std::string &name : names) {
        if (!folders.contains(name)) return fail("no mod named {}", quote(name));
        if (!seen.insert(name).second) continue;
        ModFiles m{name, {}};
        (void)platform::walkTree(
            joinPath(dir, name),
            [&](const platform::TreeEntry &e) -> Result<bool> {
                if (e.info.isDir) return true;
                if (e.rel.find('/') == std::string::npos && equalFold(e.rel, kModManifestFile)) return false;
                m.Files.push_back(e.rel);
                return false;
            },
            {.skipUnreadable = true});
        mods.push_back(std::move(m));
    }
    return mods;
}

ojson modOverlapsJson(const std::vector<ModOverlap> &overlaps) {
    return record::encodeList(overlaps,
                              [](const ModOverlap &o) { return record::encode(o, kOverlapFields); });
}

ojson sharedFilesJson(const std::vector<SharedFile> &files) {
    return record::encodeList(files,
                              [](const SharedFile &f) { return record::encode(f, kSharedFileFields); });
}
