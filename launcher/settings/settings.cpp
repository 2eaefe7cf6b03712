/*
 * Reads, overlays and rewrites the name=value settings files, and carries out the Settings page's
 * requests. Reading fills a map with the schema defaults, then lays the default file and the
 * player's file over it, so the later source wins. Writing brings the aspect pair in the map onto
 * a row of a fixed table, combines the map with the pairs already in the player's file, and
 * replaces that file with text in schema order. A save from the page is checked for type and line
 * breaks before it reaches that write path. No state is held between calls, so the files are read
 * anew.
 */
#include "settings/settings.h"

#include <array>
#include <optional>

#include "base/format.h"
#include "base/paths.h"
#include "platform/platform.h"
#include "settings/schema.h"

namespace {

// A longer line ends the reading of a file; the pairs before it stay.
constexpr size_t kMaxLineBytes = 64 * 1024;

// Cuts the line at the first '#' and splits it at the first '=': "a = b=c # note" stores "b=c"
// under "a". Headings are skipped, so a name means the same under any section.
void parseLine(std::string_view line, SettingsMap &values) {
    if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    std::string text = trimSpace(line);
    if (text.empty() || text.front() == '[' || text.front() == ';') return;
    auto eq = text.find('=');
    if (eq == std::string::npos) return;
    values[trimSpace(std::string_view(text).substr(0, eq))] =
        trimSpace(std::string_view(text).substr(eq + 1));
}

// Splits a stream of chunks into LF-terminated lines of bounded length.
class IniReader {
public:
    explicit IniReader(SettingsMap &values) : values_(values) {}

    // False once a line was too long; nothing more is read then.
    bool feed(std::string_view chunk) {
        while (!stopped_ && !chunk.empty()) {
            auto nl = chunk.find('\n');
            size_t take = nl == std::string_view::npos ? chunk.size() : nl;
            // The limit counts what earlier chunks left in line_ plus the new piece, without the
            // LF. The line that crosses it is dropped whole, not stored cut short.
            if (line_.size() + take > kMaxLineBytes) {
                stopped_ = true;
                break;
            }
            line_.append(chunk.substr(0, take));
            // With no LF yet, the piece waits in line_ for the next chunk: "a=1\nb=" followed by
            // "2\n" still gives b the value "2".
            if (nl == std::string_view::npos) break;
            parseLine(line_, values_);
            line_.clear();
            chunk.remove_prefix(nl + 1);
        }
        return !stopped_;
    }

    // Takes in a last line that has no LF; call it once, after the final chunk.
    void finish() {
        if (!stopped_ && !line_.empty()) parseLine(line_, values_);
        line_.clear();
    }

private:
    SettingsMap &values_;
    std::string line_;
    bool stopped_ = false;
};

struct AspectRow {
    const char *found, *width, *height;
};
// Several widths can share one stored pair: "1680" becomes 1456 by 624, and "2560" becomes 1792 by
// 504.
constexpr std::array<AspectRow, 7> kAspectTable{{{"960", "960", "720"},
                                                 {"1152", "1152", "720"},
                                                 {"1280", "1280", "720"},
                                                 {"1456", "1456", "624"},
                                                 {"1680", "1456", "624"},
                                                 {"1792", "1792", "504"},
                                                 {"2560", "1792", "504"}}};

// The height always follows from the width, so a height passed in is overwritten. A width outside
// the table, such as "1920", becomes 1280 by 720; with no width in the map, nothing changes.
void normaliseAspect(SettingsMap &values) {
    auto it = values.find("video_mode_width");
    if (it == values.end()) return;
    std::string width = "1280", height = "720";
    for (const AspectRow &r : kAspectTable) {
        if (it->second == r.found) {
            width = r.width;
            height = r.height;
            break;
        }
    }
    it->second = width;
    values["video_mode_height"] = height;
}

Status lineBreakIn(std::string_view name) {
    return fail("setting {}: a value cannot hold a line break", quote(name));
}

// One pair per line: an LF in a value would write pairs that read back as other settings. A CR is only
// refused where values come from outside: readIni keeps one inside a line, so a hand-edited file may
// hold it, and writing it back must not block every later write.
Status checkOneLine(std::string_view name, std::string_view value) {
    if (value.find('\n') != std::string_view::npos) return lineBreakIn(name);
    return ok();
}

}  // namespace

Result<std::string> settingsText(const SettingsMap &values, const SettingsMap &existing) {
    std::string out =
        "# MRF PC Port settings - written by the launcher. Safe to edit by hand;\n"
        "# any runtime setting name=value is accepted. Applied at game start;\n"
        "# see logs\\settings_applied.txt for what took effect.\n";
    // Points into the schema row, not a copy. A heading is written whenever the section differs
    // from the row before, so rows of one section must stay adjacent in the schema or its heading
    // repeats.
    const std::string *section = nullptr;
    for (const Setting &s : SettingsSchema()) {
        if (!section || *section != s.Section) {
            out += fmt::format("\n[{}]\n", s.Section);
            section = &s.Section;
        }
        // A schema name missing from values gets the schema default here, even if the player's
        // file holds another value for it.
        auto it = values.find(s.Key);
        const std::string &value = it != values.end() ? it->second : s.Default;
        if (auto st = checkOneLine(s.Key, value); !st) return std::unexpected(st.error());
        out += fmt::format("{}={}\n", s.Key, value);
    }
    bool custom = false;
    // The loop runs over existing, so a name found in values but in neither the schema nor the
    // player's file is not written.
    for (const auto &[name, old] : existing) {
        if (findSetting(name)) continue;
        if (!custom) {
            out += "\n[Custom]\n";
            custom = true;
        }
        auto it = values.find(name);
        const std::string &value = it != values.end() ? it->second : old;
        if (auto st = checkOneLine(name, value); !st) return std::unexpected(st.error());
        out += fmt::format("{}={}\n", name, value);
    }
    return out;
}

void parseIni(std::string_view text, SettingsMap &values) {
    IniReader reader(values);
    if (reader.feed(text)) reader.finish();
}

void readIni(const std::string &path, SettingsMap &values) {
    auto file = platform::File::openRead(path);
    if (!file) return;
    IniReader reader(values);
    std::string buf(64 * 1024, '\0');
    for (;;) {
        auto n = file->read(buf);
        if (!n) return;  // a read error (a folder, a failing disk) ends the file; earlier pairs stay
        if (!reader.feed(std::string_view(buf.data(), *n))) return;
        // A read that does not fill the buffer is taken as the end. A file of exactly 64 KiB needs
        // a second read, which returns 0 bytes and ends the loop here.
        if (*n < buf.size()) break;
    }
    reader.finish();
}

SettingsMap ReadSettings(const std::string &installDir) {
    SettingsMap values;
    for (const Setting &s : SettingsSchema())
        values[s.Key] = s.Default;
    readIni(platform::foldedPath(installDir, kDefaultSettingsFile), values);
    readIni(platform::foldedPath(installDir, kUserSettingsFile), values);
    return values;
}

// Changes the caller's map too, through the aspect step. The old file must be read before the
// replacement, since its extra names survive only by way of existing.
Status WriteSettings(const std::string &installDir, SettingsMap &values) {
    normaliseAspect(values);
    const std::string path = platform::foldedPath(installDir, kUserSettingsFile);
    SettingsMap existing;
    readIni(path, existing);
    auto text = settingsText(values, existing);
    if (!text) return std::unexpected(text.error());
    if (auto s = platform::createDirs(installDir); !s) return s;
    // Replaced atomically: a failed write leaves the player's previous file whole.
    return platform::writeFileAtomic(path, *text);
}

// Extra names found only in the default file are read into values but not copied to the player's
// file, because WriteSettings takes extra names from that file alone.
Status MergeSettings(const std::string &installDir) {
    SettingsMap values = ReadSettings(installDir);
    return WriteSettings(installDir, values);
}

Result<ojson> getSettings(const std::string &installDir) {
    ojson out = ojson::object();
    out["schema"] = schemaJson();
    ojson values = ojson::object();
    for (const auto &[name, value] : ReadSettings(installDir))
        values[name] = value;
    out["values"] = std::move(values);
    return out;
}

Status saveSettings(const std::string &installDir, const json &values) {
    if (installDir.empty()) return fail("install the game first; settings are stored with the install");
    if (!values.is_object()) return fail("settings must be an object of names to text values");
    SettingsMap map;
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (!it.value().is_string()) return fail("setting {} must be a text value", quote(it.key()));
        map[it.key()] = it.value().get<std::string>();
    }
    // The page may hand back a CR the files already hold (see checkOneLine), but brings in no new one.
    std::optional<SettingsMap> current;
    // The files are read at most once, and only if some value holds a CR.
    for (const auto &[name, value] : map) {
        if (value.find('\r') == std::string::npos) continue;
        if (!current) current = ReadSettings(installDir);
        if (auto it = current->find(name); it == current->end() || it->second != value)
            return lineBreakIn(name);
    }
    return WriteSettings(installDir, map);
}

ojson resetSettings() {
    ojson out = ojson::object();
    for (const Setting &s : SettingsSchema())
        out[s.Key] = s.Default;
    return out;
}
