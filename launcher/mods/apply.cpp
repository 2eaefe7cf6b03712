/*
 * Rebuilds gameinfo.xtx from its backup with the enabled mods on the search path, and turns their
 * manifests into two settings entries: console commands and launch options. ApplyMods drives the
 * steps: the backup has to exist before anything is written, the load order then decides the
 * sequence of paths, commands and options, and each manifest goes through modCommands, which fills
 * its templates by way of fillFields and replaceAll. Names, keys, commands and options pass
 * character checks because they end up inside quoted lines or joined lists, where a stray
 * separator would change the meaning.
 */
#include "mods/apply.h"

#include <algorithm>
#include <set>

#include <fmt/ranges.h>

#include "base/format.h"
#include "base/paths.h"
#include "mods/add.h"
#include "platform/platform.h"
#include "settings/settings.h"

namespace {

constexpr uint64_t kMaxGameInfoBytes = 16ull << 20;
// A filled-in command longer than this is refused.
constexpr size_t kMaxCommandBytes = 200;
// Filling in is abandoned once the text grows past this (values can hold further placeholders, so
// unchecked growth could be exponential); such a command could never pass kMaxCommandBytes.
constexpr size_t kMaxFillBytes = 16 * 1024;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool isAlnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// No brace or dot may occur in a key, so "{a.1}" can only mean field 1 of the key "a".
bool isSettingKey(std::string_view key) {
    if (key.empty() || key.size() > 32) return false;
    return std::all_of(key.begin(), key.end(), [](char c) { return isAlnum(c) || c == '_'; });
}

// A dash and 1 to 40 characters. Capitals are refused, so ApplyMods lower-cases before asking;
// spaces are refused because the options are later joined with spaces.
bool isLaunchOption(std::string_view opt) {
    if (opt.size() < 2 || opt.size() > 41 || opt[0] != '-') return false;
    return std::all_of(opt.begin() + 1, opt.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// One simple console command: nothing that separates, quotes or groups commands (";", '"', "{", "}",
// "|", line breaks), nothing the settings file would cut ("#"), no other control characters.
bool isSimpleCommand(std::string_view cmd) {
    if (cmd.size() > kMaxCommandBytes) return false;
    // Unsigned, so that bytes from 0x80 up (UTF-8 text) pass; as negative chars they would fall
    // under the 0x20 test.
    for (unsigned char c : cmd) {
        if (std::string_view(";\"\r\n{}|#").find(char(c)) != std::string_view::npos) return false;
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

std::vector<std::string> fields(std::string_view v) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < v.size()) {
        while (i < v.size() && isSpace(v[i]))
            ++i;
        size_t j = i;
        while (j < v.size() && !isSpace(v[j]))
            ++j;
        if (j > i) out.emplace_back(v.substr(i, j - i));
        i = j;
    }
    return out;
}

// Replaces every occurrence of from, left to right, without rescanning inserted text. False when the
// result would exceed kMaxFillBytes (text is then unspecified).
bool replaceAll(std::string &text, std::string_view from, std::string_view to) {
    if (text.find(from) == std::string::npos) return true;
    std::string out;
    size_t pos = 0;
    // from must not be empty, or pos would stop advancing.
    for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out.append(to);
        // Checked inside the loop so that growth stops early: 5000 hits with a 1000-byte value end
        // after at most 17 insertions instead of building 5 MB.
        if (out.size() > kMaxFillBytes) return false;
    }
    out.append(text, pos);
    if (out.size() > kMaxFillBytes) return false;
    text = std::move(out);
    return true;
}

// Replaces {KEY.N} with field N for N = 1, 2, ... in turn (text inserted for one N may hold a
// placeholder of a later N). Only the N that occur are visited.
bool fillFields(std::string &text, const std::string &key, const std::vector<std::string> &f) {
    const std::string prefix = "{" + key + ".";
    size_t next = 1;
    for (;;) {
        size_t best = 0;
        for (size_t pos = text.find(prefix); pos != std::string::npos; pos = text.find(prefix, pos + 1)) {
            size_t i = pos + prefix.size(), n = 0, digits = 0;
            // A leading zero isn't accepted, since the placeholder is rebuilt from the number
            // below and "{pos.01}" would never equal "{pos.1}".
            if (i >= text.size() || text[i] < '1' || text[i] > '9') continue;
            // Twelve digits at most keep a 64-bit n from overflowing; a longer number then fails
            // the "}" test.
            while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 12) {
                n = n * 10 + size_t(text[i] - '0');
                ++i;
                ++digits;
            }
            if (i >= text.size() || text[i] != '}') continue;
            // A number beyond the field count stays in the text, and its braces later make
            // isSimpleCommand refuse the command.
            if (n >= next && n <= f.size() && (best == 0 || n < best)) best = n;
        }
        if (best == 0) return true;
        if (!replaceAll(text, fmt::format("{}{}}}", prefix, best), f[best - 1])) return false;
        // Moving past best bounds the rounds by the field count, even when inserted text holds the
        // same placeholder again.
        next = best + 1;
    }
}

Error refusedCommand(std::string_view cmd) {
    std::string shown(cmd.size() > kMaxFillBytes ? cmd.substr(0, kMaxCommandBytes) : cmd);
    if (shown.size() < cmd.size()) shown += "...";
    return Error{fmt::format("command {} is not allowed (one simple command per entry)", quote(shown)), {}};
}

// Takes the first backup of gameinfo.xtx; an existing backup is never touched.
Status backUpGameInfo(const std::string &gameInfo, const std::string &backup) {
    auto st = platform::lstatPath(backup);
    if (st || st.error().kind != ErrorKind::NotFound)
        return ok();  // present (or unexaminable: reading reports it)
    auto data = platform::readFile(gameInfo, kMaxGameInfoBytes);
    if (!data) return wrap(data.error(), "cannot back up gameinfo.xtx: {}", data.error().message);
    // Written atomically because a partial backup would count as present on the next run and
    // become the base of every rebuild.
    if (auto w = platform::writeFileAtomic(backup, *data); !w)
        return wrap(w.error(), "cannot back up gameinfo.xtx: {}", w.error().message);
    return ok();
}

}  // namespace

bool isApplicableModName(std::string_view name) {
    // 64 is the 60 characters sanitizeModName keeps plus a suffix such as " (2)".
    if (name.empty() || name.size() > 64) return false;
    if (name == "." || name == "..") return false;  // the mods folder itself and the game folder
    return std::all_of(name.begin(), name.end(), isModNameChar);
}

Result<std::string> injectSearchPaths(std::string_view content, const std::vector<std::string> &names) {
    if (names.empty()) return std::string(content);
    for (const std::string &name : names)
        if (!isApplicableModName(name)) return fail("mod name {} cannot go on the search path", quote(name));
    // Lower-casing ASCII keeps the length, so an offset found in the copy holds in content too.
    size_t keyword = toLowerAscii(content).find("searchpaths");
    if (keyword == std::string_view::npos) return fail("gameinfo.xtx has no SearchPaths block");
    size_t brace = content.find('{', keyword);
    if (brace == std::string_view::npos) return fail("gameinfo.xtx SearchPaths block is malformed");
    const std::string_view nl = content.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";

    std::string out(content.substr(0, brace + 1));
    out += nl;
    out += "\t\t\t// Added by the MRF PC Port launcher (Mods page)";
    for (const std::string &name : names) {
        out += nl;
        out += "\t\t\tGame\t\t\t\t\"mods/";
        out += name;
        out += "\"";
    }
    out += content.substr(brace + 1);
    return out;
}

Result<std::vector<std::string>> modCommands(const ModManifest &manifest, const ModValues &stored) {
    struct Filled {
        std::string key, value;
        std::vector<std::string> fields;
    };
    std::vector<Filled> values;
    for (const ModSetting &s : manifest.Settings) {
        if (!isSettingKey(s.Key)) return fail("bad setting key {}", quote(s.Key));
        auto it = stored.find(s.Key);
        std::string v = settingValue(it != stored.end() ? it->second : std::string(), s);
        auto f = fields(v);
        values.push_back({s.Key, std::move(v), std::move(f)});
    }

    std::vector<std::string> commands;
    for (const std::string &tmpl : manifest.Commands) {
        std::string text = tmpl;
        bool fits = text.size() <= kMaxFillBytes;
        // Settings are filled in manifest order: a value may hold a placeholder of a later
        // setting, but one of an earlier setting stays and gets the command refused.
        for (size_t i = 0; fits && i < values.size(); ++i) {
            const Filled &f = values[i];
            // Fields are filled before the whole value. With pos = "10 20", "cam {pos.2} {pos}"
            // becomes "cam 20 {pos}" and then "cam 20 10 20".
            fits = fillFields(text, f.key, f.fields) && replaceAll(text, "{" + f.key + "}", f.value);
        }
        if (!fits) return std::unexpected(refusedCommand(tmpl));
        std::string cmd = trimSpace(text);
        // A template such as "{extra}" with an empty choice value yields no command instead of an
        // error.
        if (cmd.empty()) continue;
        // Checked after filling, since values can bring in characters the template lacks; a
        // misspelt placeholder is caught by its braces.
        if (!isSimpleCommand(cmd)) return std::unexpected(refusedCommand(cmd));
        commands.push_back(std::move(cmd));
    }
    return commands;
}

Result<std::vector<std::string>> ApplyMods(const std::string &installDir) {
    // Checked first: with no folder the paths below would be taken from the working folder.
    if (installDir.empty()) return fail("install the game first");
    const std::string gameInfo = platform::foldedPath(installDir, kGameInfoFile);
    const std::string backup = gameInfo + ".orig";
    if (auto st = backUpGameInfo(gameInfo, backup); !st) return std::unexpected(st.error());
    auto base = platform::readFile(backup, kMaxGameInfoBytes);
    if (!base) return std::unexpected(base.error());

    modConfig cfg = loadModConfig(installDir);
    auto order = modLoadOrder(installDir, cfg);
    if (!order) return std::unexpected(order.error());
    std::vector<std::string> applied;
    for (const std::string &name : *order) {
        auto en = cfg.Enabled.find(name);
        // A mod absent from the map counts as off. An unsuitable folder name is skipped here,
        // because injectSearchPaths would fail the whole run over it.
        if (en != cfg.Enabled.end() && en->second && isApplicableModName(name)) applied.push_back(name);
    }

    // With no mod applied this is the backup's own text, which takes the lines of earlier runs out
    // again.
    auto content = injectSearchPaths(*base, applied);
    if (!content) return std::unexpected(content.error());
    if (auto st = platform::writeFileAtomic(gameInfo, *content); !st) return std::unexpected(st.error());

    std::vector<std::string> commands;
    std::vector<ModManifest> manifests;
    static const ModValues kNoValues;
    for (const std::string &name : applied) {
        auto manifest = readManifest(modFolder(installDir, name));
        if (!manifest) return wrap(manifest.error(), "{}: {}", name, manifest.error().message);
        if (!*manifest) {
            // An empty entry for a mod without mod.json keeps manifests[i] paired with applied[i]
            // in the loop below.
            manifests.emplace_back();
            continue;
        }
        auto v = cfg.Values.find(name);
        auto cmds = modCommands(**manifest, v != cfg.Values.end() ? v->second : kNoValues);
        if (!cmds) return wrap(cmds.error(), "{}: {}", name, cmds.error().message);
        commands.insert(commands.end(), cmds->begin(), cmds->end());
        manifests.push_back(std::move(**manifest));
    }

    std::vector<std::string> options;
    std::set<std::string> seen;
    for (size_t i = 0; i < applied.size(); ++i) {
        for (const std::string &raw : manifests[i].LaunchOptions) {
            // "-NoVid" and "-novid" become one option; the first mod's position counts.
            std::string opt = toLowerAscii(trimSpace(raw));
            if (!isLaunchOption(opt))
                return fail("{}: launch option {} is not allowed (only -switches)", applied[i], quote(opt));
            if (seen.insert(opt).second) options.push_back(opt);
        }
    }

    SettingsMap settings = ReadSettings(installDir);
    std::string commandText = fmt::format("{}", fmt::join(commands, ";"));
    std::string optionText = fmt::format("{}", fmt::join(options, " "));
    if (settings["mrf_console_commands"] != commandText || settings["mrf_mod_launch_options"] != optionText) {
        settings["mrf_console_commands"] = commandText;
        settings["mrf_mod_launch_options"] = optionText;
        if (auto st = WriteSettings(installDir, settings); !st) return std::unexpected(st.error());
    }
    return applied;
}
