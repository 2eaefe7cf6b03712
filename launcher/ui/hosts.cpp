/*
 * Chooses the kind of window host from an environment variable and creates it, and makes and
 * compares the random page keys. An unknown kind is passed back as an error instead of falling
 * back to the native window.
 */
#include "ui/hosts.h"

#include <array>
#include <cstdlib>

#include "base/format.h"
#include "platform/platform.h"

Result<UiKind> uiKindFromEnv() {
    const char *v = std::getenv("MRF_LAUNCHER_UI");
    std::string kind = v ? v : "";
    // Unset and empty both mean native.
    if (kind.empty() || kind == "native") return UiKind::Native;
    if (kind == "app") return UiKind::App;
    if (kind == "browser") return UiKind::Browser;
    if (kind == "serve") return UiKind::Serve;
    return fail("MRF_LAUNCHER_UI {} is not one of native, app, browser or serve", quote(kind));
}

// Returns 32 hex digits, or an empty string when no random bytes could be had, which callers must
// check for.
std::string newPageKey() {
    std::array<unsigned char, 16> bytes{};  // 128 bits
    if (!platform::randomBytes(bytes)) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        // High half first: 0xa7 gives "a", then "7".
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

bool samePageKey(std::string_view given, std::string_view key) {
    if (given.size() != key.size()) return false;
    unsigned char diff = 0;
    // A differing bit stays set in diff: 'a' against 'c' leaves 0x02, whatever follows.
    for (size_t i = 0; i < key.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ key[i]);
    // Read through a volatile so the compiler cannot end the loop at the first difference.
    volatile unsigned char result = diff;
    return result == 0;
}

Result<std::unique_ptr<WindowHost>> createWindowHost(const WindowOptions &opts) {
    auto kind = uiKindFromEnv();
    if (!kind) return std::unexpected(kind.error());
    switch (*kind) {
        case UiKind::App:
            return createBrowserHost(opts, BrowserShow::AppWindow);
        case UiKind::Browser:
            return createBrowserHost(opts, BrowserShow::UserBrowser);
        case UiKind::Serve:
            return createBrowserHost(opts, BrowserShow::Print);
        case UiKind::Native:
            break;
    }
    return createNativeHost(opts);
}
