#include "base/format.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "base/utf8.h"

namespace {

// Code points above U+007F that print nothing visible or can disguise the text around them: the C1
// controls, the soft hyphen, the zero-width and direction marks and embeddings (U+200B-U+200F,
// U+2028-U+202E, U+2060-U+206F), the byte order mark, the interlinear annotation marks, the tag
// characters and the noncharacters. Everything else that is valid UTF-8 is printed as it is.
bool invisible(char32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF ||
           (cp >= 0xFFF9 && cp <= 0xFFFB) || (cp >= 0xE0000 && cp <= 0xE007F) ||
           (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
}

}  // namespace

std::string quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = s[i];
        if (c >= 0x80) {
            auto [cp, len] = decodeUtf8(s.substr(i));
            if (len == 0) {
                out += fmt::format("\\x{:02x}", c);  // not UTF-8: the byte alone
                ++i;
            } else {
                if (!invisible(cp))
                    out.append(s.substr(i, len));
                else if (cp <= 0xFFFF)
                    out += fmt::format("\\u{:04x}", uint32_t(cp));
                else
                    out += fmt::format("\\U{:08x}", uint32_t(cp));
                i += len;
            }
            continue;
        }
        ++i;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F)
                    out += fmt::format("\\x{:02x}", c);
                else
                    out.push_back(char(c));
        }
    }
    out.push_back('"');
    return out;
}

std::string gigabytes(uint64_t bytes) {
    return fmt::format("{:.2f} GB", double(bytes) / double(1ull << 30));
}
std::string megabytes(uint64_t bytes) {
    return fmt::format("{:.1f} MB", double(bytes) / double(1ull << 20));
}

std::string shortestDecimal(double v) {
    if (!std::isfinite(v)) return v != v ? "NaN" : (v > 0 ? "+Inf" : "-Inf");
    if (v == 0) return "0";
    // The shortest digits that read back as v come from to_chars in scientific form ("d.ddde+XX"); the
    // decimal point is then moved into place by hand, since the fixed form of to_chars prints the exact
    // binary value of large numbers (1e100 would gain 83 digits of noise).
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    if (ec != std::errc()) return fmt::format("{}", v);  // cannot happen: 24 characters at most
    std::string_view sci(buf, size_t(end - buf));
    std::string out;
    if (sci.front() == '-') {
        out = "-";
        sci.remove_prefix(1);
    }
    size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    std::string_view expText = sci.substr(e + 1);
    bool negExp = expText.front() == '-';
    int exp = 0;
    for (char c : expText.substr(1))
        exp = exp * 10 + (c - '0');
    // The point goes after `point` digits of "digits" (the first digit is the units digit when point = 1).
    long point = (negExp ? -exp : exp) + 1;
    if (point <= 0)
        out += "0." + std::string(size_t(-point), '0') + digits;
    else if (size_t(point) >= digits.size())
        out += digits + std::string(size_t(point) - digits.size(), '0');
    else
        out += digits.substr(0, size_t(point)) + "." + digits.substr(size_t(point));
    return out;
}

std::string toLowerAscii(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

std::string trimSpace(std::string_view s) {
    const char *ws = " \t\r\n\v\f";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return std::string(s.substr(b, e - b + 1));
}

bool equalsFoldAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}
