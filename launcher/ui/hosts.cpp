#include "ui/hosts.h"

#include <cstdlib>

#include "base/format.h"

Result<UiKind> uiKindFromEnv() {
    const char *v = std::getenv("MRF_LAUNCHER_UI");
    std::string kind = v ? v : "";
    if (kind.empty() || kind == "native") return UiKind::Native;
    if (kind == "browser") return UiKind::Browser;
    if (kind == "serve") return UiKind::Serve;
    return fail("MRF_LAUNCHER_UI {} is not one of native, browser or serve", quote(kind));
}

Result<std::unique_ptr<WindowHost>> createWindowHost(const WindowOptions &opts) {
    auto kind = uiKindFromEnv();
    if (!kind) return std::unexpected(kind.error());
    switch (*kind) {
        case UiKind::Browser:
            return createBrowserHost(opts, true);
        case UiKind::Serve:
            return createBrowserHost(opts, false);
        case UiKind::Native:
            break;
    }
    return createNativeHost(opts);
}
