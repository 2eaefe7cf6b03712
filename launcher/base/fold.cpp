#include "base/fold.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

#include "base/utf8.h"

namespace {

// The C.UTF-8 locale's character tables, built into glibc; nullptr when unavailable (ASCII only then).
locale_t utf8Locale() {
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return loc;
}

// Upper then lower: maps every member of a simple folding orbit (k, K, the Kelvin sign) to one letter.
char32_t foldOne(char32_t cp) {
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp;
    locale_t loc = utf8Locale();
    if (!loc) return cp;
    return char32_t(towlower_l(towupper_l(wint_t(cp), loc), loc));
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
