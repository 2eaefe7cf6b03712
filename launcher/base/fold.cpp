#include "base/fold.h"

#include <cstdint>
#include <locale>

#include "base/utf8.h"

namespace {

// The character tables of the C.UTF-8 locale, through the standard library; nullptr when the system has
// none (ASCII only then).
const std::ctype<wchar_t> *utf8Tables() {
    static const std::ctype<wchar_t> *tables = []() -> const std::ctype<wchar_t> * {
        try {
            static const std::locale loc("C.UTF-8");
            return &std::use_facet<std::ctype<wchar_t>>(loc);
        } catch (const std::exception &) {
            return nullptr;
        }
    }();
    return tables;
}

// Upper then lower: maps every member of a simple folding orbit (k, K, the Kelvin sign) to one letter.
char32_t foldOne(char32_t cp) {
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp;
    const std::ctype<wchar_t> *t = utf8Tables();
    if (!t || sizeof(wchar_t) < 4) return cp;
    return char32_t(t->tolower(t->toupper(wchar_t(cp))));
}

}  // namespace

std::string foldCase(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto [cp, n] = decodeUtf8(s.substr(i));
        if (n == 0) {
            out.push_back(s[i++]);
            continue;
        }
        appendUtf8(out, foldOne(cp));
        i += n;
    }
    return out;
}

bool equalFold(std::string_view a, std::string_view b) {
    return a == b || foldCase(a) == foldCase(b);
}
