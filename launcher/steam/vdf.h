// Steam's binary key-value format as its "shortcuts.vdf" holds it: a map named "shortcuts" whose entries
// ("0", "1", ...) are maps of fields. A value begins with its type byte and a NUL-terminated name: 0x00 a
// map (its values, then 0x08), 0x01 a NUL-terminated string, 0x02 a little-endian 32-bit integer, and the
// rarer types Steam's format knows (floats, pointers, colours, 64-bit integers, UTF-16 strings), which are
// carried over as they are. Every entry keeps the bytes it was read with, so rewriting the file changes
// only the entries the launcher changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vdf {

enum : unsigned char {
    kMap = 0x00,
    kString = 0x01,
    kInt32 = 0x02,
    kEnd = 0x08,
};

// One field of an entry: its type byte, its name and the bytes of its value as the file holds them (a
// string with its final NUL, an integer's four bytes, a map's values with its end byte).
struct Field {
    unsigned char type = kString;
    std::string name;
    std::string value;

    // The value of a string field (without the NUL), of an int32 field; nothing for another type.
    std::optional<std::string> text() const;
    std::optional<uint32_t> int32() const;
};

// An entry of the shortcuts map: its fields, and its key as the file spells it.
struct Entry {
    std::string key;
    std::vector<Field> fields;

    // The first field called name, compared without letter case (files of older Steam clients spell
    // "appname", "exe"), or null.
    const Field *find(std::string_view name) const;
    Field *find(std::string_view name);
    // Replaces the value of the field called name (keeping its spelling and its place) or appends it.
    void setString(std::string_view name, std::string_view value);
    void setInt32(std::string_view name, uint32_t value);
};

struct ShortcutsFile {
    std::string rootName = "shortcuts";  // as the file spells it
    std::vector<Entry> entries;
};

// Reads a whole shortcuts file. An empty text is a file without shortcuts. Anything else that is not
// the map "shortcuts" of maps, ended where the text ends, fails with where it went wrong ("byte 812:
// unknown value type 0x0C"); no length or depth is trusted beyond what the text holds.
Result<ShortcutsFile> parseShortcuts(std::string_view data);

// The file's bytes: every entry under its own key, each field as it was read (or set).
std::string writeShortcuts(const ShortcutsFile &file);

}  // namespace vdf
