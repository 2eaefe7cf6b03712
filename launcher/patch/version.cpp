/*
 * Orders version strings such as v1.2.0-rc.1. CompareVersions splits each into a core and a
 * suffix, compares the cores field by field, and looks at the suffixes only when the cores are
 * equal.
 */
#include "patch/version.h"

#include <charconv>
#include <optional>
#include <vector>

#include "base/format.h"

// "v1.2.0-rc.1" gives core 1.2.0 and suffix rc.1. A "+" starts a suffix just as "-" does. The
// parts are returned as copies because t points into the local s.
VersionParts splitVersion(std::string_view v) {
    std::string s = trimSpace(v);
    std::string_view t = s;
    if (t.starts_with('v')) t.remove_prefix(1);
    if (t.starts_with('V')) t.remove_prefix(1);
    auto k = t.find_first_of("-+");
    if (k == std::string_view::npos) return {std::string(t), {}};
    std::string_view suffix = t.substr(k);
    while (!suffix.empty() && (suffix.front() == '-' || suffix.front() == '+'))
        suffix.remove_prefix(1);
    return {std::string(t.substr(0, k)), std::string(suffix)};
}

bool isSep(char c) {
    return c == '.' || c == '-' || c == '_';
}

static std::vector<std::string_view> fields(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isSep(s[i]))
            ++i;
        size_t j = i;
        while (j < s.size() && !isSep(s[j]))
            ++j;
        // Runs of separators yield no empty fields, so 1..2 reads as 1.2.
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// A decimal integer, optionally with a leading "+", that fits a signed 64-bit integer.
static std::optional<int64_t> numeric(std::string_view f) {
    std::string_view d = f;
    if (d.starts_with('+')) d.remove_prefix(1);
    if (d.empty()) return std::nullopt;
    for (char c : d)
        if (c < '0' || c > '9') return std::nullopt;
    int64_t v = 0;
    // from_chars takes no leading "+", hence d. Digits too large for int64_t give nullopt, and the
    // field is then compared as text.
    auto [p, ec] = std::from_chars(d.data(), d.data() + d.size(), v);
    if (ec != std::errc() || p != d.data() + d.size()) return std::nullopt;
    return v;
}

int compareParts(std::string_view a, std::string_view b) {
    auto fa = fields(a), fb = fields(b);
    size_t n = std::max(fa.size(), fb.size());
    for (size_t i = 0; i < n; ++i) {
        std::string_view x = i < fa.size() ? fa[i] : std::string_view{};
        std::string_view y = i < fb.size() ? fb[i] : std::string_view{};
        auto nx = numeric(x), ny = numeric(y);
        // One field that is not a number makes the pair compare as text: rc10 sorts before rc9,
        // whereas rc.10 sorts after rc.9.
        if ((!x.empty() && !nx) || (!y.empty() && !ny)) {
            if (x == y) continue;
            return x < y ? -1 : 1;
        }
        // A missing field counts as 0, so 1.2 equals 1.2.0.
        int64_t vx = nx.value_or(0), vy = ny.value_or(0);
        if (vx != vy) return vx < vy ? -1 : 1;
    }
    return 0;
}

int CompareVersions(std::string_view a, std::string_view b) {
    auto pa = splitVersion(a), pb = splitVersion(b);
    if (int c = compareParts(pa.core, pb.core); c != 0) return c;
    if (pa.suffix.empty() && pb.suffix.empty()) return 0;
    // A version without a suffix is the later one: 1.2.0-rc.1 comes before 1.2.0.
    if (pa.suffix.empty()) return 1;
    if (pb.suffix.empty()) return -1;
    return compareParts(pa.suffix, pb.suffix);
}
