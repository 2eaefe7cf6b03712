/*
 * Holds the mod data of the launcher: the mod.json of each mod, the config with the player's
 * order, switches and setting values, and the JSON form of the mod list. ListMods joins them,
 * taking the sequence from modLoadOrder, texts and settings from readManifest and current values
 * through settingValue; decodeModList and SaveMods carry an edited list back into the config.
 * Manifests and lists are decoded strictly, with an error that names the member, while
 * decodeModConfig drops whatever has the wrong type. The config isn't cached: ListMods and
 * SaveMods each load it anew.
 */
#include "mods/library.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "base/format.h"
#include "base/paths.h"
#include "base/record.h"
#include "platform/platform.h"

namespace {

// Records far larger than any real one are refused rather than read into memory.
constexpr uint64_t kMaxManifestBytes = 4ull << 20;
constexpr uint64_t kMaxModConfigBytes = 16ull << 20;

// nlohmann's messages start with "[json.exception.parse_error.101] "; the player needs only the rest.
std::string decoderMessage(std::string msg) {
    if (msg.starts_with("[json.exception.")) {
        if (auto end = msg.find("] "); end != std::string::npos) msg.erase(0, end + 2);
    }
    return msg;
}

// Typed reading of JSON members in the manner of the mod files: null counts as absent, a value of the
// wrong type is an error naming where it stands.
class Decoder {
public:
    // An absent or null member leaves out as it was, so the struct's default stays; texts and
    // pairs clear theirs instead.
    Status text(const json *v, const std::string &where, std::string &out) const {
        if (!v || v->is_null()) return ok();
        if (!v->is_string()) return wrongType(*v, where, "a text");
        out = v->get<std::string>();
        return ok();
    }

    Status number(const json *v, const std::string &where, double &out) const {
        if (!v || v->is_null()) return ok();
        if (!v->is_number()) return wrongType(*v, where, "a number");
        out = v->get<double>();
        return ok();
    }

    Status boolean(const json *v, const std::string &where, bool &out) const {
        if (!v || v->is_null()) return ok();
        if (!v->is_boolean()) return wrongType(*v, where, "true or false");
        out = v->get<bool>();
        return ok();
    }

    // A null item becomes an empty text rather than vanishing, so ["a", null, "b"] still gives
    // three items. On an error out holds the items before it.
    Status texts(const json *v, const std::string &where, std::vector<std::string> &out) const {
        out.clear();
        if (!v || v->is_null()) return ok();
        if (!v->is_array()) return wrongType(*v, where, "a list");
        for (size_t i = 0; i < v->size(); ++i) {
            std::string s;
            if (auto st = text(&(*v)[i], fmt::format("{}[{}]", where, i), s); !st) return st;
            out.push_back(std::move(s));
        }
        return ok();
    }

    // A list of [value, label] pairs; a shorter entry leaves the rest empty, a longer one is cut.
    Status pairs(const json *v, const std::string &where,
                 std::vector<std::pair<std::string, std::string>> &out) const {
        out.clear();
        if (!v || v->is_null()) return ok();
        if (!v->is_array()) return wrongType(*v, where, "a list");
        for (size_t i = 0; i < v->size(); ++i) {
            std::vector<std::string> entry;
            // Reading through texts makes an error name the exact spot, as in
            // "settings[0].choices[2][1]".
            if (auto st = texts(&(*v)[i], fmt::format("{}[{}]", where, i), entry); !st) return st;
            // Both entries must exist for the moves below: ["1"] becomes ("1", "") and ["1",
            // "One", "x"] becomes ("1", "One").
            entry.resize(std::max<size_t>(entry.size(), 2));
            out.emplace_back(std::move(entry[0]), std::move(entry[1]));
        }
        return ok();
    }

    // Null fails here, unlike in the other readers, so a caller that allows null has to test for
    // it first, as decodeSetting does.
    Status object(const json &v, const std::string &where) const {
        if (!v.is_object()) return wrongType(v, where, "an object");
        return ok();
    }

private:
    static Status wrongType(const json &v, const std::string &where, const char *want) {
        return fail("{}: expected {}, got {}", where, want, v.type_name());
    }
};

// One setting; `withValue` keeps "value" (the page's list), mod.json's is ignored.
Status decodeSetting(const json &v, const std::string &where, bool withValue, ModSetting &s) {
    Decoder d;
    if (v.is_null()) return ok();
    if (auto st = d.object(v, where); !st) return st;
    auto m = [&](const char *k) { return findMemberFold(v, k); };
    auto at = [&](const char *k) { return where + "." + k; };
    // Each read runs only while st is ok, so the error reported is the first in this order,
    // whatever the order in the file.
    Status st = d.text(m("key"), at("key"), s.Key);
    if (st) st = d.text(m("label"), at("label"), s.Label);
    if (st) st = d.text(m("type"), at("type"), s.Type);
    if (st) st = d.number(m("min"), at("min"), s.Min);
    if (st) st = d.number(m("max"), at("max"), s.Max);
    if (st) st = d.number(m("step"), at("step"), s.Step);
    if (st) st = d.text(m("unit"), at("unit"), s.Unit);
    if (st) st = d.text(m("default"), at("default"), s.Default);
    if (st) st = d.pairs(m("choices"), at("choices"), s.Choices);
    if (st) st = d.text(m("help"), at("help"), s.Help);
    if (st && withValue) st = d.text(m("value"), at("value"), s.Value);
    return st;
}

Status decodeSettings(const json *v, const std::string &where, bool withValue, std::vector<ModSetting> &out) {
    out.clear();
    if (!v || v->is_null()) return ok();
    if (!v->is_array()) return fail("{}: expected a list, got {}", where, v->type_name());
    for (size_t i = 0; i < v->size(); ++i) {
        ModSetting s;
        if (auto st = decodeSetting((*v)[i], fmt::format("{}[{}]", where, i), withValue, s); !st) return st;
        out.push_back(std::move(s));
    }
    return ok();
}

Status decodeManifestJson(const json &v, ModManifest &m) {
    Decoder d;
    if (v.is_null()) return ok();
    if (!v.is_object()) return fail("expected an object, got {}", v.type_name());
    auto f = [&](const char *k) { return findMemberFold(v, k); };
    Status st = d.text(f("title"), "title", m.Title);
    if (st) st = d.text(f("version"), "version", m.Version);
    if (st) st = d.text(f("author"), "author", m.Author);
    if (st) st = d.text(f("description"), "description", m.Description);
    if (st) st = decodeSettings(f("settings"), "settings", false, m.Settings);
    if (st) st = d.texts(f("commands"), "commands", m.Commands);
    if (st) st = d.texts(f("launch_options"), "launch_options", m.LaunchOptions);
    return st;
}

// Go-style float reading: optional sign, decimal or exponent form, "inf" and "nan"; the whole text.
std::optional<double> parseFloat(std::string_view s) {
    // from_chars takes no leading "+", so it is removed here; without the second test "+-5" would
    // then read as -5.
    if (s.starts_with('+')) {
        s.remove_prefix(1);
        if (s.starts_with('-')) return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Refuses trailing text such as "12px" and numbers out of double's range; spaces are refused
    // too, so settingValue trims its text first.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Counts the files below dir and adds up the sizes of the regular ones; unreadable entries are skipped.
void countFiles(const std::string &dir, int64_t &files, uint64_t &bytes) {
    (void)platform::walkTree(dir,
                             [&](const platform::TreeEntry &e) -> Result<bool> {
                                 if (e.info.isDir) return true;
                                 ++files;
                                 if (e.info.isRegular) bytes += e.info.size;
                                 return false;
                             },
                             {.skipUnreadable = true});
}

}  // namespace

std::string modsFolder(const std::string &installDir) {
    return platform::foldedPath(installDir, kModsDir);
}

std::string modFolder(const std::string &installDir, const std::string &name) {
    return joinPath(modsFolder(installDir), name);
}

Result<ModManifest> decodeManifest(std::string_view text) {
    json v;
    try {
        v = json::parse(text);
    } catch (const json::exception &e) {
        return fail("mod.json: {}", decoderMessage(e.what()));
    }
    ModManifest m;
    if (auto st = decodeManifestJson(v, m); !st) return fail("mod.json: {}", st.error().message);
    return m;
}

// Three outcomes: an empty optional when mod.json doesn't exist, which is normal for a mod, an
// error when it is unreadable or malformed, and otherwise the manifest.
Result<std::optional<ModManifest>> readManifest(const std::string &modDir) {
    auto text = platform::readFile(joinPath(modDir, kModManifestFile), kMaxManifestBytes);
    if (!text) {
        if (text.error().kind == ErrorKind::NotFound) return std::optional<ModManifest>();
        return std::unexpected(text.error());
    }
    auto m = decodeManifest(*text);
    if (!m) return std::unexpected(m.error());
    return std::optional<ModManifest>(std::move(*m));
}

// Returns whatever could be understood: broken JSON gives an empty config, and a single bad entry
// costs only itself.
modConfig decodeModConfig(std::string_view text) {
    modConfig cfg;
    json v;
    try {
        v = json::parse(text);
    } catch (const json::exception &) {
        return cfg;
    }
    if (!v.is_object()) return cfg;
    if (auto it = v.find("order"); it != v.end() && it->is_array()) {
        // Set before the loop so that an empty list stays distinct from null and encodeOrder
        // writes "[]" back.
        cfg.Order.emplace();
        for (const json &name : *it)
            if (name.is_string()) cfg.Order->push_back(name.get<std::string>());
    }
    if (auto it = v.find("enabled"); it != v.end() && it->is_object()) {
        for (auto e = it->begin(); e != it->end(); ++e)
            if (e.value().is_boolean()) cfg.Enabled[e.key()] = e.value().get<bool>();
    }
    if (auto it = v.find("values"); it != v.end() && it->is_object()) {
        for (auto mod = it->begin(); mod != it->end(); ++mod) {
            if (!mod.value().is_object()) continue;
            ModValues &values = cfg.Values[mod.key()];
            for (auto kv = mod.value().begin(); kv != mod.value().end(); ++kv)
                if (kv.value().is_string()) values[kv.key()] = kv.value().get<std::string>();
        }
    }
    return cfg;
}

// Any read failure, a missing file included, gives an empty config: no order set and no mod
// enabled.
modConfig loadModConfig(const std::string &installDir) {
    auto text = platform::readFile(joinPath(installDir, kModConfigFile), kMaxModConfigBytes);
    if (!text) return {};
    return decodeModConfig(*text);
}

namespace {

// "order" is null until the player has ordered the mods; "values" is left out while no mod has any.
ojson encodeOrder(const modConfig &cfg) {
    return cfg.Order ? ojson(*cfg.Order) : ojson(nullptr);
}

ojson encodeEnabled(const modConfig &cfg) {
    // Starts as an object so that an empty map is written as "{}"; a default ojson would be null.
    ojson enabled = ojson::object();
    for (const auto &[name, on] : cfg.Enabled)
        enabled[name] = on;
    return enabled;
}

ojson encodeValues(const modConfig &cfg) {
    // The discarded value marks a member to leave out, whereas encodeOrder's null is written as
    // such.
    if (cfg.Values.empty()) return ojson(ojson::value_t::discarded);
    ojson values = ojson::object();
    for (const auto &[name, kv] : cfg.Values) {
        ojson inner = ojson::object();
        for (const auto &[k, val] : kv)
            inner[k] = val;
        values[name] = std::move(inner);
    }
    return values;
}

// The names have to match the ones decodeModConfig looks up, spelled exactly, or saved data is
// ignored on the next load.
constexpr auto kModConfigFields = std::to_array<record::Field<modConfig>>({
    {"order", &encodeOrder},
    {"enabled", &encodeEnabled},
    {"values", &encodeValues},
});

}  // namespace

// With its default handler dump would throw on bytes that aren't UTF-8, and one odd folder name
// would keep the config from being saved.
std::string encodeModConfig(const modConfig &cfg) {
    // Names are folder names and may hold bytes that are not UTF-8; they are written replaced.
    return record::encode(cfg, kModConfigFields).dump(2, ' ', false, ojson::error_handler_t::replace);
}

Status saveModConfig(const std::string &installDir, const modConfig &cfg) {
    return platform::writeFileAtomic(joinPath(installDir, kModConfigFile), encodeModConfig(cfg));
}

Status saveModConfig(const std::string &installDir, std::optional<std::vector<std::string>> order,
                     std::map<std::string, bool> enabled, std::map<std::string, ModValues> values) {
    modConfig cfg{std::move(order), std::move(enabled), std::move(values)};
    return saveModConfig(installDir, cfg);
}

// Gives the value that takes effect for a setting. ListMods shows it, SaveMods stores it and
// modCommands fills it in, so a change to these rules acts on all three. An empty stored text
// counts as none and falls back to the default.
std::string settingValue(const std::string &stored, const ModSetting &s) {
    const std::string &v = stored.empty() ? s.Default : stored;
    if (s.Type == "choice") {
        auto has = [&](const std::string &x) {
            return std::any_of(s.Choices.begin(), s.Choices.end(),
                               [&](const auto &c) { return c.first == x; });
        };
        // The fallbacks run from the stored value to the default, then the first choice, then an
        // empty text. Only values are compared, not labels.
        if (has(v)) return v;
        if (has(s.Default)) return s.Default;
        return s.Choices.empty() ? std::string() : s.Choices.front().first;
    }
    if (s.Type == "slider") {
        auto parsed = parseFloat(trimSpace(v));
        // Unreadable text falls back to the default, then to 0.
        if (!parsed) parsed = parseFloat(s.Default);
        double x = parsed.value_or(0);
        // std::clamp is undefined when the low bound exceeds the high one; equal bounds count as
        // no range at all.
        if (s.Min < s.Max) x = std::clamp(x, s.Min, s.Max);
        // Steps count from Min, not from 0: with Min 0.5, Max 2 and Step 0.25, "1.3" gives 0.8 /
        // 0.25 = 3.2, rounded to 3, so 0.5 + 0.75 = 1.25.
        if (s.Step > 0) x = s.Min + s.Step * std::round((x - s.Min) / s.Step);
        return shortestDecimal(x);
    }
    // The "||" binds before "?", so "1" and "true" in any letter case give "1" and everything
    // else, an empty text included, gives "0".
    if (s.Type == "toggle") return v == "1" || equalsFoldAscii(v, "true") ? "1" : "0";
    // An unknown type has no value, so "{KEY}" in a command is filled with nothing.
    return {};
}

Result<std::vector<std::string>> modLoadOrder(const std::string &installDir, const modConfig &cfg) {
    if (installDir.empty()) return fail("install the game first");
    const std::string dir = modsFolder(installDir);
    // Created on demand, so a fresh install lists no mods instead of failing.
    if (auto st = platform::createDirs(dir); !st) return std::unexpected(st.error());

    std::set<std::string> folders;
    auto names = platform::listFolder(dir);
    if (!names) return std::unexpected(names.error());
    for (const std::string &name : *names)
        if (auto st = platform::statPath(joinPath(dir, name)); st && st->isDir) folders.insert(name);

    std::vector<std::string> order;
    std::set<std::string> placed;
    if (cfg.Order) {
        // With a saved order b, x, b and the folders a, b and c, this places b once and drops x;
        // the loop below adds a and c.
        for (const std::string &name : *cfg.Order)
            if (folders.contains(name) && placed.insert(name).second) order.push_back(name);
    }
    for (const std::string &name : folders)  // std::set keeps ascending byte order
        if (!placed.contains(name)) order.push_back(name);
    return order;
}

Result<std::vector<ModInfo>> ListMods(const std::string &installDir) {
    if (installDir.empty()) return fail("install the game first");  // before any relative path is read
    modConfig cfg = loadModConfig(installDir);
    auto order = modLoadOrder(installDir, cfg);
    if (!order) return std::unexpected(order.error());
    const std::string dir = modsFolder(installDir);

    std::vector<ModInfo> mods;
    for (const std::string &name : *order) {
        ModInfo info;
        info.Name = name;
        auto en = cfg.Enabled.find(name);
        info.Enabled = en != cfg.Enabled.end() && en->second;
        const std::string folder = joinPath(dir, name);
        uint64_t bytes = 0;
        countFiles(folder, info.Files, bytes);
        info.SizeMB = megabytes(bytes);
        auto manifest = readManifest(folder);
        // A broken manifest doesn't fail the list: the mod stays visible with the reason as its
        // description, whereas ApplyMods stops with an error if that mod is enabled.
        if (!manifest) {
            info.Description = "Broken mod.json: " + manifest.error().message;
        } else if (*manifest) {
            const ModManifest &m = **manifest;
            info.Title = m.Title;
            info.Version = m.Version;
            info.Author = m.Author;
            info.Description = m.Description;
            info.Commands = int64_t(m.Commands.size());
            info.Launch = m.LaunchOptions;
            const ModValues *stored = nullptr;
            if (auto v = cfg.Values.find(name); v != cfg.Values.end()) stored = &v->second;
            // A copy, because Value is filled in while the manifest is const.
            for (ModSetting s : m.Settings) {
                std::string value;
                if (stored)
                    if (auto kv = stored->find(s.Key); kv != stored->end()) value = kv->second;
                s.Value = settingValue(value, s);
                info.Settings.push_back(std::move(s));
            }
        }
        mods.push_back(std::move(info));
    }
    return mods;
}

Status SaveMods(const std::string &installDir, const std::vector<ModInfo> &mods) {
    modConfig cfg = loadModConfig(installDir);
    std::vector<std::string> order;
    std::map<std::string, bool> enabled;
    for (const ModInfo &m : mods) {
        order.push_back(m.Name);
        enabled[m.Name] = m.Enabled;
        // A mod without settings in the list keeps its stored values, for instance while its
        // mod.json is broken; so do mods missing from the list.
        if (m.Settings.empty()) continue;
        ModValues values;
        // Types, limits and choices are those in the passed list; mod.json isn't read again.
        for (const ModSetting &s : m.Settings)
            values[s.Key] = settingValue(s.Value, s);
        cfg.Values[m.Name] = std::move(values);
    }
    // Order and switches are replaced as a whole, so a mod missing from the list loses both.
    cfg.Order = std::move(order);
    cfg.Enabled = std::move(enabled);
    return saveModConfig(installDir, cfg);
}

namespace {

ojson choicesJson(const ModSetting &s) {
    return record::encodeChoices(s.Choices);
}

ojson settingsJson(const ModInfo &m) {
    return record::encodeList(m.Settings, modSettingJson, record::Rule::omitEmpty);
}

// The names match those decodeSetting reads, so a list written by modListJson can come back
// through decodeModList with its values.
constexpr auto kModSettingFields = std::to_array<record::Field<ModSetting>>({
    {"key", &ModSetting::Key},
    {"label", &ModSetting::Label},
    {"type", &ModSetting::Type},
    {"min", &ModSetting::Min, record::Rule::omitZero},
    {"max", &ModSetting::Max, record::Rule::omitZero},
    {"step", &ModSetting::Step, record::Rule::omitZero},
    {"unit", &ModSetting::Unit, record::Rule::omitEmpty},
    {"default", &ModSetting::Default},
    {"choices", choicesJson},
    {"help", &ModSetting::Help, record::Rule::omitEmpty},
    {"value", &ModSetting::Value},
});

// Of these, decodeModList reads back only name, enabled and settings; the others only go out.
constexpr auto kModInfoFields = std::to_array<record::Field<ModInfo>>({
    {"name", &ModInfo::Name},
    {"enabled", &ModInfo::Enabled},
    {"files", &ModInfo::Files},
    {"size_mb", &ModInfo::SizeMB},
    {"title", &ModInfo::Title, record::Rule::omitEmpty},
    {"version", &ModInfo::Version, record::Rule::omitEmpty},
    {"author", &ModInfo::Author, record::Rule::omitEmpty},
    {"description", &ModInfo::Description, record::Rule::omitEmpty},
    {"settings", settingsJson},
    {"commands", &ModInfo::Commands, record::Rule::omitZero},
    {"launch_options", &ModInfo::Launch, record::Rule::omitEmpty},
});

}  // namespace

ojson modSettingJson(const ModSetting &s) {
    return record::encode(s, kModSettingFields);
}

ojson modInfoJson(const ModInfo &m) {
    return record::encode(m, kModInfoFields);
}

ojson modListJson(const std::vector<ModInfo> &mods) {
    return record::encodeList(mods, modInfoJson);
}

// Reads the part SaveMods needs; the first bad entry refuses the whole list, so a partial list
// never reaches the caller.
Result<std::vector<ModInfo>> decodeModList(const json &list) {
    Decoder d;
    if (!list.is_array()) return fail("mods: expected a list, got {}", list.type_name());
    std::vector<ModInfo> mods;
    for (size_t i = 0; i < list.size(); ++i) {
        const json &v = list[i];
        const std::string where = fmt::format("mods[{}]", i);
        if (auto st = d.object(v, where); !st) return std::unexpected(st.error());
        ModInfo m;
        Status st = d.text(findMemberFold(v, "name"), where + ".name", m.Name);
        if (st) st = d.boolean(findMemberFold(v, "enabled"), where + ".enabled", m.Enabled);
        // Here "value" is kept, since it carries the setting's current value to SaveMods.
        if (st) st = decodeSettings(findMemberFold(v, "settings"), where + ".settings", true, m.Settings);
        if (!st) return std::unexpected(st.error());
        mods.push_back(std::move(m));
    }
    return mods;
}
