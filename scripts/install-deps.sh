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
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq >&2
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
