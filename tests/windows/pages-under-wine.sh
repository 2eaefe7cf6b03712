#!/usr/bin/env bash
# The page tests' main flows (tests/pages/windows.test.mjs) against the Windows launcher under Wine in serve
# mode: node, playwright-core and Debian's Chromium on Linux drive the page it serves on loopback, the
# fixtures come from the Linux test build's page_fixtures (with the Windows stand-in game, win_mrf.exe, as
# mrf.exe, which the launcher starts natively).
# Usage: tests/windows/pages-under-wine.sh WINDOWS_BUILD LINUX_TEST_BUILD [NODE_TEST_ARGS...]
# The prefix is the Windows build tree's (WINDOWS_BUILD/wine/prefix), its wineserver kept running, so each
# launcher starts in a fraction of a second.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
pages="$(cd "$here/../pages" && pwd)"
win="$(cd "$1" && pwd)"
linux="$(cd "$2" && pwd)"
shift 2

# shellcheck source=tests/windows/wine-prefix.sh
. "$here/wine-prefix.sh"
use_wine_prefix "$win/wine" pages keep

# The launcher's configuration folder is in the prefix's %APPDATA%: Wine sets APPDATA from the prefix's
# profile, so the tests cannot point it elsewhere. (Output through a file: Wine's services keep pipes open.)
wine cmd /c 'echo %APPDATA%' >"$TMPDIR/appdata.txt" 2>/dev/null
MRF_WINE_APPDATA="$(winepath -u "$(tr -d '\r\n' <"$TMPDIR/appdata.txt")" 2>/dev/null)"
export MRF_WINE_APPDATA

flags=()
node --help 2>/dev/null | grep -q -- --test-concurrency && flags+=(--test-concurrency=1)
# node runs with the prefix's HOME and TMPDIR (use_wine_prefix), which every Wine program it starts shares.
cd "$pages"
MRF_WINDOWS_BUILD="$win" MRF_BUILD_DIR="$linux" node --test "${flags[@]}" "$@" windows.test.mjs
