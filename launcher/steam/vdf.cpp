/*
 * Parses the bytes of a shortcuts file into entries and fields and joins them back into bytes.
 * parseShortcuts walks the outer map and its entries itself and leaves each field's value to
 * Reader, a cursor that only moves forward. Values stay raw bytes, terminators included, so
 * writeShortcuts needs no knowledge of their types. The setters store a value in that same raw
 * form, and the getters check the form before decoding it.
 */
#include "steam/vdf.h"

#include <utility>

#include "base/byte_order.h"
#include "base/format.h"

namespace vdf {
namespace {

// Maps inside an entry (its "tags") nest a level or two; a deeper file is not one Steam wrote.
constexpr int kMaxDepth = 32;

// pos_ never passes data_.size(), so the subtractions data_.size() - pos_ below cannot wrap
// around. The view is not a copy: the text must outlive the reader.
class Reader {
public:
    explicit Reader(std::string_view data) : data_(data) {}

    size_t pos() const { return pos_; }
    bool atEnd() const { return pos_ == data_.size(); }

    Result<unsigned char> byte() {
        if (atEnd()) return failHere("the file ends too early");
        return (unsigned char)data_[pos_++];
    }
    // A NUL-terminated text, without its NUL.
    Result<std::string> text() {
        size_t nul = data_.find('\0', pos_);
        if (nul == std::string_view::npos) return failHere("a text runs past the end of the file");
        std::string s(data_.substr(pos_, nul - pos_));
        pos_ = nul + 1;
        return s;
    }
    // A value's type byte and name; the type byte's place goes to *at.
    Result<unsigned char> type(size_t *at) {
        *at = pos_;
        return byte();
    }
    // The value of a field of type `type` (whose type byte was at typeAt), which begins here; its bytes
    // are returned as the file holds them.
    Result<std::string> value(unsigned char type, size_t typeAt, int depth) {
        // The cases only move pos_; the result is the slice from start to where they leave it. An
        // int32 at byte 20 yields bytes 20 to 23 and leaves pos_ at 24.
        const size_t start = pos_;
        switch (type) {
            case kMap: {
                // Bounds the recursion, and so the stack, on a hostile or damaged file. An entry's
                // fields start at depth 2, so maps at depths 2 to 31 are read and one at 32 fails.
                if (depth >= kMaxDepth) return failAt(typeAt, "maps nested too deeply");
                for (;;) {
                    size_t at;
                    auto t = this->type(&at);
                    if (!t) return std::unexpected(t.error());
                    // The end byte has no name, so this test must come before text(). It is
                    // already consumed and thus part of the returned slice.
                    if (*t == kEnd) break;
                    if (auto name = text(); !name) return std::unexpected(name.error());
                    if (auto v = value(*t, at, depth + 1); !v) return v;
                }
                break;
            }
            case kString:
                if (auto s = text(); !s) return std::unexpected(s.error());
                break;
            case kInt32:
            case 0x03:  // float
            case 0x04:  // pointer
            case 0x06:  // colour
                if (Status st = skip(4); !st) return std::unexpected(st.error());
                break;
            case 0x07:  // unsigned 64-bit integer
            case 0x0A:  // signed 64-bit integer
                if (Status st = skip(8); !st) return std::unexpected(st.error());
                break;
            case 0x05: {  // UTF-16 text, ended by a zero unit
                for (;;) {
                    // Steps by whole units, so zero bytes that straddle two units do not end the
                    // text: in 41 00 00 01 00 00 only the last pair does.
                    if (data_.size() - pos_ < 2) return failAt(start, "a text runs past the end of the file");
                    bool zero = data_[pos_] == 0 && data_[pos_ + 1] == 0;
                    pos_ += 2;
                    if (zero) break;
                }
                break;
            }
            default:
                // Without the type its length is unknown, so the next field could not be found.
                return failAt(typeAt, fmt::format("unknown value type 0x{:02X}", type));
        }
        return std::string(data_.substr(start, pos_ - start));
    }
    std::unexpected<Error> failHere(const std::string &what) const { return failAt(pos_, what); }
    static std::unexpected<Error> failAt(size_t at, const std::string &what) {
        return fail("byte {}: {}", at, what);
    }

private:
    Status skip(size_t n) {
        if (data_.size() - pos_ < n) return failHere("the file ends too early");
        pos_ += n;
        return ok();
    }
    std::string_view data_;
    size_t pos_ = 0;
};

// The value already carries its own ending, so nothing follows it: an int32 "appid" of 5 becomes
// 02, "appid", 00, 05 00 00 00.
void putField(std::string &out, const Field &f) {
    out += char(f.type);
    out += f.name;
    out += '\0';
    out += f.value;
}

}  // namespace

std::optional<std::string> Field::text() const {
    if (type != kString || value.empty() || value.back() != '\0') return std::nullopt;
    return value.substr(0, value.size() - 1);
}

std::optional<uint32_t> Field::int32() const {
    // The size is checked because le32 decodes four bytes and value is a public member that can
    // hold any length.
    if (type != kInt32 || value.size() != 4) return std::nullopt;
    return le32(value.data());
}

const Field *Entry::find(std::string_view name) const {
    for (const Field &f : fields)
        if (equalsFoldAscii(f.name, name)) return &f;
    return nullptr;
}

Field *Entry::find(std::string_view name) {
    return const_cast<Field *>(std::as_const(*this).find(name));
}

// An existing field of another type becomes a string. The value must hold no NUL, since a reader
// ends the text at the first one.
void Entry::setString(std::string_view name, std::string_view value) {
    Field *f = find(name);
    if (!f) f = &fields.emplace_back(Field{kString, std::string(name), {}});
    f->type = kString;
    f->value = std::string(value) + '\0';
}

void Entry::setInt32(std::string_view name, uint32_t value) {
    Field *f = find(name);
    if (!f) f = &fields.emplace_back(Field{kInt32, std::string(name), {}});
    f->type = kInt32;
    f->value.clear();
    putLE32(f->value, value);
}

Result<ShortcutsFile> parseShortcuts(std::string_view data) {
    ShortcutsFile file;
    if (data.empty()) return file;
    Reader r(data);
    size_t at;
    auto t = r.type(&at);
    if (!t) return std::unexpected(t.error());
    auto root = r.text();
    if (!root) return std::unexpected(root.error());
    if (*t != kMap || !equalsFoldAscii(*root, "shortcuts"))
        return fail("byte 0: the file does not begin with the map \"shortcuts\"");
    file.rootName = *root;
    for (;;) {
        auto type = r.type(&at);
        if (!type) return std::unexpected(type.error());
        if (*type == kEnd) break;
        if (*type != kMap) return Reader::failAt(at, "an entry of \"shortcuts\" is not a map");
        Entry e;
        auto key = r.text();
        if (!key) return std::unexpected(key.error());
        e.key = *key;
        for (;;) {
            auto ft = r.type(&at);
            if (!ft) return std::unexpected(ft.error());
            if (*ft == kEnd) break;
            auto name = r.text();
            if (!name) return std::unexpected(name.error());
            // at still holds the place of this field's type byte, for error messages. Depth 2
            // counts the two maps already open, "shortcuts" and the entry.
            auto v = r.value(*ft, at, 2);
            if (!v) return std::unexpected(v.error());
            e.fields.push_back(Field{*ft, std::move(*name), std::move(*v)});
        }
        file.entries.push_back(std::move(e));
    }
    // The end of the file's outer map follows (Steam always writes it; a file cut just before it has
    // lost nothing). Nothing may follow it.
    if (!r.atEnd()) {
        auto end = r.type(&at);
        if (!end) return std::unexpected(end.error());
        if (*end != kEnd) return Reader::failAt(at, "more data after the map \"shortcuts\"");
        if (!r.atEnd()) return r.failHere("more data after the end of the file");
    }
    return file;
}

std::string writeShortcuts(const ShortcutsFile &file) {
    std::string out;
    out += char(kMap);
    out += file.rootName;
    out += '\0';
    for (const Entry &e : file.entries) {
        out += char(kMap);
        out += e.key;
        out += '\0';
        for (const Field &f : e.fields)
            putField(out, f);
        out += char(kEnd);
    }
    // The first end byte closes "shortcuts", the second the outer map, which is written even if
    // the file read lacked it. Without entries the default name gives 13 bytes: 00, nine letters,
    // 00, 08 08.
    out += char(kEnd);
    out += char(kEnd);
    return out;
}

}  // namespace vdf
