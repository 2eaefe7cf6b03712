#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking the launcher need.
# Idempotent: when everything is present it prints nothing and exits 0.
set -euo pipefail

# Usage: install-deps.sh [PURPOSE...]: build (always: building and running the launcher), test (the Linux
# tests, fuzzing, benchmarks, the package's checks), windows (cross-building the Windows launcher and
# running its tests under Wine).
purposes=(build "$@")

build_packages=(
    # compiler and build tools
    g++ make cmake ninja-build pkg-config ccache
    # libraries of the launcher
    nlohmann-json3-dev libzip-dev zlib1g-dev libssl-dev libcurl4-openssl-dev libfmt-dev ca-certificates
    # the launcher window (GTK 3 + WebKitGTK) and the browser host (loopback HTTP)
    libgtk-3-dev libwebkit2gtk-4.1-dev xdg-utils libcpp-httplib-dev
    # the pages' display face (subset and embedded at build time) and the icons rendered at build time
    fonts-roboto-unhinted fonttools python3-brotli librsvg2-bin dpkg-dev file
)
test_packages=(
    # window tests: a virtual X display, and XTest to type into its windows
    xvfb libxtst-dev
    # tests: GoogleTest, zip tools for fixtures; a reader of Steam's binary VDF that checks the shortcuts
    # file the launcher writes
    libgtest-dev zip unzip python3-vdf
    # fuzzing (clang 14 cannot compile libstdc++'s std::expected) and benchmarks
    clang-19 libclang-rt-19-dev hyperfine clang-format
    # Chromium for the page tests
    chromium
    # the Debian package: lintian, the validators, and a clean Debian root to install it into
    lintian desktop-file-utils appstream mmdebstrap
    # the Windows build of the game on Linux: the tests run a Windows stand-in game, built with
    # MinGW-w64, through Debian's 64-bit Wine
    wine wine64 g++-mingw-w64-x86-64
)
windows_packages=(
    # the Windows launcher: MinGW-w64 (posix threads), its zlib, GoogleTest's sources, header-only fmt and
    # JSON, dpkg-dev for apt-get source; its tests run under Wine
    g++-mingw-w64-x86-64 libz-mingw-w64-dev googletest libfmt-dev nlohmann-json3-dev dpkg-dev
    wine wine64 zip unzip
    # its icon (rendered by librsvg, packed by icoutils), its installer (NSIS); binutils' strings and
    # icoutils' wrestool read the shortcuts and the resources in the tests
    librsvg2-bin icoutils nsis binutils
    # its window's pages (the display face subset at build time); curl and procps' pgrep in its tests
    fonts-roboto-unhinted fonttools python3-brotli curl procps
    # a virtual display for the pickers under Wine (xvfb-run needs xauth)
    xvfb xauth
)
packages=()
for purpose in "${purposes[@]}"; do
    case "$purpose" in
        build) packages+=("${build_packages[@]}") ;;
        test) packages+=("${test_packages[@]}") ;;
        windows) packages+=("${windows_packages[@]}") ;;
        *) echo "install-deps.sh: unknown purpose $purpose (build, test, windows)" >&2; exit 2 ;;
    esac
done
want() { local p; for p in "${purposes[@]}"; do [ "$p" = "$1" ] && return 0; done; return 1; }

# Node and npm run the page tests; Debian's are installed only where the machine has none.
if want test; then
    command -v node >/dev/null 2>&1 || packages+=(nodejs)
    command -v npm >/dev/null 2>&1 || packages+=(npm)
fi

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

# The Windows libzip builds from Debian's source package: apt needs a deb-src entry, made from the
# machine's own sources (the same addresses, suites and keys), once.
if want windows && ! grep -rqs '^[[:space:]]*\(deb-src\|Types:.*deb-src\)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    echo "Adding deb-src entries beside the machine's apt sources" >&2
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        sed 's/^Types:.*/Types: deb-src/' "$f" | "${sudo[@]}" tee "${f%.sources}-src.sources.mrf-tmp" >/dev/null
        "${sudo[@]}" mv "${f%.sources}-src.sources.mrf-tmp" "${f%.sources}-src.sources"
    done
    if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
        grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
            "${sudo[@]}" tee /etc/apt/sources.list.d/mrf-deb-src.list >/dev/null
    fi
    "${sudo[@]}" apt-get update -qq >&2
fi

want test || exit 0

# The page tests' own packages, exactly as locked; installed again only when the lock file changes.
pages="$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/pages" && pwd)"
if ! cmp -s "$pages/package-lock.json" "$pages/node_modules/.mrf-installed-lock"; then
    echo "Installing the page tests' packages (npm ci)" >&2
    (cd "$pages" && npm ci --no-audit --no-fund --loglevel=error >&2)
    cp "$pages/package-lock.json" "$pages/node_modules/.mrf-installed-lock"
fi
