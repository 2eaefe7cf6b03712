#!/usr/bin/env bash
# Builds the Windows libraries the launcher and its tests need, from Debian's sources, into a prefix in
# the build tree (once: a library already there is kept):
#   libzip       from Debian's source package (apt-get source libzip), over libz-mingw-w64-dev's zlib
#   GoogleTest   from /usr/src/googletest (libgtest-dev)
#   fmt, JSON    header-only, from Debian's libfmt-dev and nlohmann-json3-dev
#   cpp-httplib  header-only, from Debian's source package (apt-get source cpp-httplib)
# Usage: scripts/build-windows-deps.sh PREFIX
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="$(mkdir -p "$1" && cd "$1" && pwd)"
work="$prefix/src"
toolchain="$root/cmake/mingw-w64.cmake"
jobs="${MRF_JOBS:-2}"
mkdir -p "$work" "$prefix/include"

# Header-only libraries: their Debian headers, linked into the prefix's own include folder (the Linux
# include folder itself must not be searched: its C library headers are not MinGW's).
ln -sfn /usr/include/fmt "$prefix/include/fmt"
ln -sfn /usr/include/nlohmann "$prefix/include/nlohmann"

cmake_cross() {
    local src="$1" build="$2"; shift 2
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DMRF_WINDOWS_DEPS="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
        ${CMAKE_C_COMPILER_LAUNCHER:+-DCMAKE_C_COMPILER_LAUNCHER="$CMAKE_C_COMPILER_LAUNCHER"} \
        ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER="$CMAKE_CXX_COMPILER_LAUNCHER"} \
        "$@" >/dev/null
    cmake --build "$build" -j "$jobs" >/dev/null
    cmake --install "$build" >/dev/null
}

if [ ! -f "$prefix/lib/libgtest.a" ]; then
    echo "Windows libraries: GoogleTest" >&2
    cmake_cross /usr/src/googletest "$work/googletest-build" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
        -Dgtest_disable_pthreads=OFF
fi

if [ ! -f "$prefix/lib/libzip.a" ]; then
    echo "Windows libraries: libzip (Debian's source package)" >&2
    rm -rf "$work/libzip"
    mkdir -p "$work/libzip"
    (cd "$work/libzip" && apt-get source --quiet libzip >/dev/null 2>&1) || {
        echo "apt-get source libzip failed: scripts/install-deps.sh windows adds the deb-src entry" >&2
        exit 1
    }
    src="$(find "$work/libzip" -mindepth 1 -maxdepth 1 -type d -name 'libzip-*' | head -n 1)"
    # Deflate and stored entries only (all a patch package uses); no encryption, no other compressors.
    cmake_cross "$src" "$work/libzip-build" -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_OSSFUZZ=OFF \
        -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
        -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
        -DENABLE_WINDOWS_CRYPTO=OFF -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a \
        -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include
fi

# The loopback HTTP server of the window: Debian's libcpp-httplib-dev splits it into a header and a shared
# library built for Linux; its source package holds the whole header-only form, which MinGW compiles.
if [ ! -f "$prefix/include/httplib.h" ]; then
    echo "Windows libraries: cpp-httplib (Debian's source package)" >&2
    rm -rf "$work/cpp-httplib"
    mkdir -p "$work/cpp-httplib"
    (cd "$work/cpp-httplib" && apt-get source --quiet cpp-httplib >/dev/null 2>&1) || {
        echo "apt-get source cpp-httplib failed: scripts/install-deps.sh windows adds the deb-src entry" >&2
        exit 1
    }
    src="$(find "$work/cpp-httplib" -mindepth 1 -maxdepth 1 -type d -name 'cpp-httplib-*' | head -n 1)"
    cp "$src/httplib.h" "$prefix/include/httplib.h.part"
    mv "$prefix/include/httplib.h.part" "$prefix/include/httplib.h"
fi
