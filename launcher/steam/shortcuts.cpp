/*
 * Adds, removes and reports the port's entry in the shortcuts file of each Steam user found. The
 * three public operations derive the same app ID from the program path and the app name, then have
 * the users' files located, read and parsed before any of them is changed. Adding and removing
 * edit the parsed entries, renumber them and write the file back with a backup, and they also
 * place or delete the artwork named after the ID. Both stop early, without an error, while Steam
 * is running. The outcome carries the ID, the running flag and what happened for each user.
 */
#include "steam/shortcuts.h"

#include <zlib.h>

#include <algorithm>

#include "base/format.h"
#include "base/paths.h"
#include "platform/platform.h"
#include "steam/vdf.h"

namespace {

// Steam keeps its shortcuts files small; anything larger is not one.
constexpr uint64_t kMaxShortcutsBytes = 16 << 20;

// A Steam user whose shortcuts file has been read.
struct UserFile {
    // Its change field starts as Absent and is set by the operation that runs.
    SteamUser user;
    std::string configDir;
    bool existed = false;
    // The file exactly as read: compared with the new bytes to skip a needless write, and used as
    // the content of the backup.
    std::string bytes;
    vdf::ShortcutsFile shortcuts;
};

// An empty name does not count as digits.
bool allDigits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The user folders under the Steam folders that exist, each once however it is reached. "0" is the
// folder Steam keeps for no one logged in.
std::vector<SteamUser> findUsers(const std::vector<std::string> &folders) {
    std::vector<SteamUser> users;
    std::vector<std::string> seen;
    for (const std::string &folder : folders) {
        const std::string userdata = joinPath(folder, "userdata");
        auto names = platform::listFolder(userdata);
        if (!names) continue;
        for (const std::string &name : *names) {
            if (!allDigits(name) || name == "0") continue;
            const std::string dir = joinPath(userdata, name);
            auto info = platform::statPath(dir);
            if (!info || !info->isDir) continue;
            // The resolved path is the key, so two Steam folders that link to the same place yield
            // one user and the file is not edited twice. If it cannot be resolved, the plain path
            // serves as the key.
            auto real = platform::realPath(dir);
            std::string key = real ? *real : dir;
            if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
            seen.push_back(key);
            users.push_back(SteamUser{name, joinPath(dir, "config/shortcuts.vdf"), SteamUserChange::Absent});
        }
    }
    return users;
}

// Joins the folders for a message: three of them read as "a, b and c", a single one stands alone.
std::string foldersText(const std::vector<std::string> &folders) {
    std::string out;
    for (size_t i = 0; i < folders.size(); ++i)
        out += (i == 0 ? "" : i + 1 == folders.size() ? " and " : ", ") + folders[i];
    return out;
}

// Every user's shortcuts file, read and parsed; the first that cannot be fails the whole.
Result<std::vector<UserFile>> readUsers(const SteamPlaces &places) {
    std::vector<SteamUser> users = findUsers(places.folders);
    if (users.empty())
        return fail(
            "no Steam user was found in {} - start Steam and log in once, then close it and try again",
            foldersText(places.folders));
    std::vector<UserFile> files;
    for (SteamUser &u : users) {
        UserFile f;
        // Taken before u is moved into f.user further down.
        f.configDir = parentDir(u.file);
        auto info = platform::statPath(u.file);
        if (info) {
            f.existed = true;
            auto bytes = platform::readFile(u.file, kMaxShortcutsBytes);
            if (!bytes)
                return wrap(bytes.error(), "cannot read Steam's shortcuts: {}", bytes.error().message);
            f.bytes = std::move(*bytes);
        } else if (info.error().kind != ErrorKind::NotFound) {
            return wrap(info.error(), "cannot read Steam's shortcuts: {}", info.error().message);
        }
        auto parsed = vdf::parseShortcuts(f.bytes);
        if (!parsed)
            return fail("{} is not a shortcuts file the launcher can read ({}); it was left as it is",
                        quote(u.file), parsed.error().message);
        f.shortcuts = std::move(*parsed);
        f.user = std::move(u);
        files.push_back(std::move(f));
    }
    return files;
}

// An entry without an appid field does not match.
bool hasId(const vdf::Entry &e, uint32_t appId) {
    const vdf::Field *f = e.find("appid");
    return f && f->int32() == appId;
}

// The first entry with the app ID, or -1.
int findEntry(const vdf::ShortcutsFile &file, uint32_t appId) {
    for (size_t i = 0; i < file.entries.size(); ++i)
        if (hasId(file.entries[i], appId)) return int(i);
    return -1;
}

// Takes out every entry with the app ID after the first `keep` of them; whether any went.
bool dropEntries(vdf::ShortcutsFile &file, uint32_t appId, int keep) {
    // The lambda counts matches through a reference, and other entries do not raise the count.
    // With IDs A, B, A and keep 1, the first A and B stay and the second A goes; with keep 0 both
    // A entries go.
    auto &v = file.entries;
    int seen = 0;
    auto end = std::remove_if(v.begin(), v.end(),
                              [&](const vdf::Entry &e) { return hasId(e, appId) && seen++ >= keep; });
    bool any = end != v.end();
    v.erase(end, v.end());
    return any;
}

// The shortcut's fields, in the order Steam writes them; those of an entry already there are brought up
// to date, the player's own (tags, hidden, last played...) kept.
void fillEntry(vdf::Entry &e, uint32_t appId, const SteamShortcut &s, const std::string &icon, bool fresh) {
    // This block up to LaunchOptions is what an update refreshes. ShortcutPath sits in the middle,
    // written for a new entry alone, because the field order of a new entry follows the order of
    // these calls.
    e.setInt32("appid", appId);
    e.setString("AppName", kSteamAppName);
    e.setString("Exe", steamExeField(s.program));
    e.setString("StartDir", steamExeField(s.installDir));
    e.setString("icon", icon);
    if (fresh) e.setString("ShortcutPath", "");
    e.setString("LaunchOptions", steamLaunchOptions(s.installDir));
    if (!fresh) return;
    e.setInt32("IsHidden", 0);
    e.setInt32("AllowDesktopConfig", 1);
    e.setInt32("AllowOverlay", 1);
    e.setInt32("OpenVR", 0);
    e.setInt32("Devkit", 0);
    e.setString("DevkitGameID", "");
    e.setInt32("DevkitOverrideAppID", 0);
    e.setInt32("LastPlayTime", 0);
    e.setString("FlatpakAppID", "");
    // An empty map: its body is nothing but the end marker.
    e.fields.push_back(vdf::Field{vdf::kMap, "tags", std::string(1, char(vdf::kEnd))});
}

// Entries keyed "0", "1", ... in their order, as Steam keys them.
void renumber(vdf::ShortcutsFile &file) {
    // Needed after an entry is added or dropped: taking the middle one out of "0", "1", "2" leaves
    // "0" and "2", which become "0" and "1".
    for (size_t i = 0; i < file.entries.size(); ++i)
        file.entries[i].key = std::to_string(i);
}

// Replaces the user's shortcuts file with its new bytes, the old ones kept beside it first.
Status writeShortcutsFile(const UserFile &f, const std::string &bytes) {
    if (f.existed) {
        // Equal bytes leave both the file and the backup alone, so repeating an operation does not
        // replace an older backup with the current content.
        if (bytes == f.bytes) return ok();
        // The backup is written before the file itself, and a failure here returns with the file
        // unchanged. Each changed write replaces the backup, so it holds just the state before the
        // latest change.
        if (Status st = platform::writeFileAtomic(f.user.file + std::string(kShortcutsBackupSuffix), f.bytes);
            !st)
            return wrap(st.error(), "cannot back up Steam's shortcuts: {}", st.error().message);
    }
    if (Status st = platform::writeFileAtomic(f.user.file, bytes); !st)
        return wrap(st.error(), "cannot write Steam's shortcuts: {}", st.error().message);
    return ok();
}

const EmbeddedFile *embedded(std::string_view name) {
    for (const EmbeddedFile &f : steamArtworkFiles())
        if (f.path == name) return &f;
    return nullptr;
}

}  // namespace

// The quotes are part of the Exe field and also of the bytes hashed for the app ID, so a change
// here would give a different ID and existing entries would no longer be found.
std::string steamExeField(const std::string &program) {
    return "\"" + program + "\"";
}

// The second call continues the first checksum, which equals the CRC-32 of the two texts joined.
// The top bit is then set: 0x12345678 becomes 0x92345678. A launcher at another path therefore has
// another ID and does not match its earlier entry.
uint32_t steamShortcutId(std::string_view exeField, std::string_view appName) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    crc = ::crc32(crc, reinterpret_cast<const Bytef *>(exeField.data()), uInt(exeField.size()));
    crc = ::crc32(crc, reinterpret_cast<const Bytef *>(appName.data()), uInt(appName.size()));
    return uint32_t(crc) | 0x80000000u;
}

std::string steamLaunchOptions(const std::string &installDir) {
    std::string out = "--play \"";
    for (char c : installDir) {
        // These characters keep a special meaning inside double quotes in a shell, so each gets a
        // backslash: /games/a$b becomes --play "/games/a\$b".
        if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Pairs each embedded image with its file name in the grid folder; for ID 3000000000 the cover is
// stored as 3000000000p.png. Adding and removing both use this list, so a name changed here leaves
// files stored under the old one behind.
std::vector<SteamArtwork> steamArtwork(uint32_t appId) {
    const std::string id = std::to_string(appId);
    return {{"cover.png", id + "p.png"},
            {"capsule.png", id + ".png"},
            {"hero.png", id + "_hero.png"},
            {"logo.png", id + "_logo.png"},
            {"icon.png", id + "_icon.png"}};
}

Result<SteamOutcome> AddSteamShortcut(const SteamPlaces &places, const SteamShortcut &shortcut) {
    // Checked first: a shortcut Steam could not start, or one to an empty folder, is never written.
    if (shortcut.program.find('"') != std::string::npos)
        return fail("the launcher's path {} holds a double quote, which a Steam shortcut cannot start",
                    quote(shortcut.program));
    if (shortcut.installDir.find_first_of("\"\n") != std::string::npos)
        return fail(
            "the install folder {} holds a double quote or a line break, which Steam's launch options "
            "cannot carry",
            quote(shortcut.installDir));
    if (platform::resolveFold(shortcut.installDir, "mrf.exe").empty())
        return fail("the port is not installed in {} yet - install the game first",
                    quote(shortcut.installDir));

    SteamOutcome out;
    out.appId = steamShortcutId(steamExeField(shortcut.program), kSteamAppName);
    // Steam holds the list in memory while it runs and may write it over a change. The result is a
    // success with steamRunning set and no users, so a caller has to look at the flag.
    if (platform::programRunning("steam", places.home)) {
        out.steamRunning = true;
        return out;
    }
    auto files = readUsers(places);
    if (!files) return std::unexpected(files.error());
    // Users are handled one after another; an error returns at once, and what was already written
    // for earlier users stays.
    for (UserFile &f : *files) {
        const std::string grid = joinPath(f.configDir, "grid");
        // Must match the icon name that steamArtwork gives, since the entry points at this file.
        const std::string icon = joinPath(grid, std::to_string(out.appId) + "_icon.png");
        // The index decides between a new entry and an update in place, which keeps the entry's
        // position in the list.
        int at = findEntry(f.shortcuts, out.appId);
        if (at < 0) {
            vdf::Entry &e = f.shortcuts.entries.emplace_back();
            fillEntry(e, out.appId, shortcut, icon, true);
            f.user.change = SteamUserChange::Added;
        } else {
            // Never twice: copies another program made of ours go.
            fillEntry(f.shortcuts.entries[size_t(at)], out.appId, shortcut, icon, false);
            dropEntries(f.shortcuts, out.appId, 1);
            f.user.change = SteamUserChange::Updated;
        }
        renumber(f.shortcuts);
        // The artwork first, so that Steam finds it when it first shows the entry.
        if (Status st = platform::createDirs(grid); !st) return std::unexpected(st.error());
        for (const SteamArtwork &art : steamArtwork(out.appId)) {
            const EmbeddedFile *image = embedded(art.embedded);
            if (!image) return fail("the launcher was built without its Steam artwork ({})", art.embedded);
            if (Status st = platform::writeFileAtomic(joinPath(grid, art.gridName), image->data); !st)
                return std::unexpected(st.error());
        }
        if (Status st = writeShortcutsFile(f, vdf::writeShortcuts(f.shortcuts)); !st)
            return std::unexpected(st.error());
        out.users.push_back(f.user);
    }
    return out;
}

// Needs the same program path that was used for adding, as the ID comes from it; the install
// folder plays no part.
Result<SteamOutcome> RemoveSteamShortcut(const SteamPlaces &places, const std::string &program) {
    SteamOutcome out;
    out.appId = steamShortcutId(steamExeField(program), kSteamAppName);
    if (platform::programRunning("steam", places.home)) {
        out.steamRunning = true;
        return out;
    }
    auto files = readUsers(places);
    if (!files) return std::unexpected(files.error());
    for (UserFile &f : *files) {
        // With no matching entry the shortcuts file is not touched and the user is reported as
        // Absent.
        if (dropEntries(f.shortcuts, out.appId, 0)) {
            renumber(f.shortcuts);
            if (Status st = writeShortcutsFile(f, vdf::writeShortcuts(f.shortcuts)); !st)
                return std::unexpected(st.error());
            f.user.change = SteamUserChange::Removed;
        }
        // The artwork goes with the entry (also what an earlier removal may have left).
        const std::string grid = joinPath(f.configDir, "grid");
        for (const SteamArtwork &art : steamArtwork(out.appId))
            if (Status st = platform::removeFile(joinPath(grid, art.gridName)); !st)
                return std::unexpected(st.error());
        out.users.push_back(f.user);
    }
    return out;
}

Result<SteamOutcome> SteamShortcutStatus(const SteamPlaces &places, const std::string &program) {
    SteamOutcome out;
    out.appId = steamShortcutId(steamExeField(program), kSteamAppName);
    // Unlike adding and removing, this goes on while Steam runs, because it only reads; the flag
    // is passed along with the users.
    out.steamRunning = platform::programRunning("steam", places.home);
    auto files = readUsers(places);
    if (!files) return std::unexpected(files.error());
    for (UserFile &f : *files) {
        f.user.change =
            findEntry(f.shortcuts, out.appId) >= 0 ? SteamUserChange::Present : SteamUserChange::Absent;
        out.users.push_back(f.user);
    }
    return out;
}
