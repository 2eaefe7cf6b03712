#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking the launcher need.
# Idempotent: when everything is present it prints nothing and exits 0.
set -euo pipefail

packages=(
    # compiler and build tools
    g++ make cmake ninja-build pkg-config ccache
    # libraries of the launcher
    nlohmann-json3-dev libzip-dev libssl-dev libcurl4-openssl-dev libfmt-dev ca-certificates
    # the launcher window (GTK 3 + WebKitGTK) and the browser host (loopback HTTP)
    libgtk-3-dev libwebkit2gtk-4.1-dev xdg-utils
    # window tests: a virtual X display, and XTest to type into its windows
    xvfb libxtst-dev
    # tests: GoogleTest, the loopback HTTP server of the fake services, zip tools for fixtures
    libgtest-dev libcpp-httplib-dev zip unzip
    # fuzzing (clang 14 cannot compile libstdc++'s std::expected) and benchmarks
    clang-19 libclang-rt-19-dev hyperfine clang-format
    # the pages: their display face (subset and embedded at build time), and Chromium for the page tests
    fonts-roboto-unhinted fonttools python3-brotli chromium
    # the desktop files (the icon rendered at build time) and the Debian package: CPack's tools, lintian,
    # the validators, and a clean Debian root to install it into
    librsvg2-bin dpkg-dev file lintian desktop-file-utils appstream mmdebstrap
)
# Node and npm run the page tests; Debian's are installed only where the machine has none.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq >&2
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# The page tests' own packages, exactly as locked; installed again only when the lock file changes.
pages="$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/pages" && pwd)"
if ! cmp -s "$pages/package-lock.json" "$pages/node_modules/.mrf-installed-lock"; then
    echo "Installing the page tests' packages (npm ci)" >&2
    (cd "$pages" && npm ci --no-audit --no-fund --loglevel=error >&2)
    cp "$pages/package-lock.json" "$pages/node_modules/.mrf-installed-lock"
fi
