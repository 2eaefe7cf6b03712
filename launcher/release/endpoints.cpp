/*
 * Works out which service addresses and web host the launcher uses, and judges whether addresses
 * and repository names are acceptable. The address checks all rest on one parser, so they agree on
 * what the host is. Overrides from the environment pass through the same checks before use;
 * serviceEndpoints stops at the first bad one, while webHostName quietly falls back to the
 * default. Nothing is cached, so a changed variable takes effect at the next call.
 */
#include "release/endpoints.h"

#include <cstdlib>

#include "base/format.h"

namespace {

// The fields are filled as parsing proceeds, so a refused address may leave some of them set; use
// them only when valid is true.
struct SplitAddress {
    std::string scheme;     // lower case
    std::string authority;  // as written
    std::string host;       // lower case, brackets removed
    bool valid = false;
};

// For an authority of "LocalHost:8080" the host is "localhost". Each early return leaves valid
// false.
SplitAddress splitAddress(std::string_view a) {
    SplitAddress s;
    auto colon = a.find("://");
    if (colon == std::string_view::npos) return s;
    s.scheme = toLowerAscii(a.substr(0, colon));
    std::string_view rest = a.substr(colon + 3);
    // The authority ends at the first of these characters; without one, end is npos and substr
    // takes the whole rest.
    auto end = rest.find_first_of("/?#");
    std::string_view auth = rest.substr(0, end);
    s.authority = std::string(auth);
    // Text before an '@' is user information, not the host. In "localhost:1@other" the code below
    // would find "localhost", while a client would connect to "other".
    if (auth.empty() || auth.find('@') != std::string_view::npos) return s;
    // Refuses control characters, spaces, backslashes and all bytes outside ASCII. The unsigned
    // type matters: as a signed char, a byte from 0x80 up would be negative.
    for (unsigned char c : auth)
        if (c <= 0x20 || c >= 0x7F || c == '\\') return s;
    std::string_view host;
    // An IPv6 address contains colons itself, so its end is the bracket: "[::1]:8080" gives "::1".
    // Only a colon may follow the bracket.
    if (auth.front() == '[') {
        auto close = auth.find(']');
        if (close == std::string_view::npos) return s;
        host = auth.substr(1, close - 1);
        std::string_view after = auth.substr(close + 1);
        if (!after.empty() && after.front() != ':') return s;
    } else {
        host = auth.substr(0, auth.find(':'));
    }
    if (host.empty()) return s;
    s.host = toLowerAscii(host);
    s.valid = s.scheme == "http" || s.scheme == "https";
    return s;
}

// The first number of a dotted IPv4 address written as the system's address parser takes it (four
// decimal numbers up to 255, no leading zeros), or -1.
int ipv4FirstOctet(std::string_view host) {
    int first = -1;
    for (int part = 0; part < 4; ++part) {
        // The last part takes all that is left, so in "1.2.3.4.5" it is "4.5" and fails at the
        // dot.
        size_t end = part < 3 ? host.find('.') : host.size();
        if (end == std::string_view::npos) return -1;
        std::string_view n = host.substr(0, end);
        // Three digits at most keep v within 999, so it cannot overflow. A leading zero is refused
        // because some parsers read "010" as octal 8.
        if (n.empty() || n.size() > 3 || (n.size() > 1 && n[0] == '0')) return -1;
        int v = 0;
        for (char c : n) {
            if (c < '0' || c > '9') return -1;
            v = v * 10 + (c - '0');
        }
        if (v > 255) return -1;
        if (part == 0) first = v;
        host.remove_prefix(part < 3 ? end + 1 : end);
    }
    return host.empty() ? first : -1;
}

// Expects the host as splitAddress leaves it, in lower case and without brackets. A name such as
// "127.example" does not pass, since all four parts must be numbers.
bool isLoopbackHost(const std::string &host) {
    if (host == "localhost" || host == "::1") return true;
    return ipv4FirstOctet(host) == 127;
}

std::string trimSlashes(std::string s) {
    while (!s.empty() && s.back() == '/')
        s.pop_back();
    return s;
}

// Checks length and characters only; colons and brackets pass, so a port or an IPv6 address in
// brackets is accepted.
bool validHostName(std::string_view h) {
    if (h.empty() || h.size() > 253) return false;
    for (char c : h)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == ':' || c == '[' || c == ']'))
            return false;
    return true;
}

Result<std::string> baseSetting(const char *var, std::string_view def) {
    const char *v = std::getenv(var);
    // An unset or empty variable gives the default. One holding only spaces counts as set, is
    // trimmed to nothing and is refused.
    if (!v || !*v) return std::string(def);
    std::string value = trimSlashes(trimSpace(v));
    // After a '?' or '#', a path appended to the base would become part of the query or fragment.
    if (!isAllowedServiceAddress(value) || value.find_first_of("?#") != std::string::npos)
        return fail("{} must be an https:// address, or an http:// one on this machine: {}", var,
                    quote(value));
    return value;
}

}  // namespace

std::string addressHost(std::string_view address) {
    SplitAddress s = splitAddress(address);
    return s.valid ? s.host : std::string();
}

bool isLoopbackAddress(std::string_view address) {
    SplitAddress s = splitAddress(address);
    return s.valid && isLoopbackHost(s.host);
}

bool isAllowedServiceAddress(std::string_view address) {
    SplitAddress s = splitAddress(address);
    if (!s.valid) return false;
    return s.scheme == "https" || isLoopbackHost(s.host);
}

Result<ServiceEndpoints> serviceEndpoints() {
    ServiceEndpoints e;
    auto api = baseSetting("MRF_GITHUB_API", kDefaultApiBase);
    if (!api) return std::unexpected(api.error());
    auto up = baseSetting("MRF_GITHUB_UPLOADS", kDefaultUploadBase);
    if (!up) return std::unexpected(up.error());
    e.apiBase = *api;
    e.uploadBase = *up;
    e.webHost = std::string(kDefaultWebHost);
    if (const char *h = std::getenv("MRF_GITHUB_HOST"); h && *h) {
        std::string host = trimSpace(h);
        // Refused with an error here, whereas webHostName, which cannot report one, uses the
        // default.
        if (!validHostName(host)) return fail("MRF_GITHUB_HOST must be a host name: {}", quote(host));
        e.webHost = host;
    }
    return e;
}

std::string webHostName() {
    if (const char *h = std::getenv("MRF_GITHUB_HOST"); h && *h) {
        std::string host = trimSpace(h);
        if (validHostName(host)) return host;
    }
    return std::string(kDefaultWebHost);
}

Status checkRepository(std::string_view repo) {
    auto bad = [&] { return fail("invalid repository {} - expected owner/name", quote(repo)); };
    auto slash = repo.find('/');
    if (slash == std::string_view::npos) return bad();
    // The second part is everything after the first slash, so "a/b/c" yields "b/c" and is refused
    // for its slash.
    for (std::string_view part : {repo.substr(0, slash), repo.substr(slash + 1)}) {
        // "." and ".." are made of permitted characters but would act as steps within a request's
        // path, so they are refused by name.
        if (part.empty() || part == "." || part == ".." || part.size() > 100) return bad();
        for (char c : part)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == '_'))
                return bad();
    }
    return ok();
}
