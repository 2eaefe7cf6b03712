#!/usr/bin/env bash
# Runs the Windows build's tests under Wine: the test program (unit and platform tests) and the four
# command-line modes against the Linux build's (modes-both-builds.sh).
# Usage: tests/windows/run-wine-tests.sh WINDOWS_BUILD LINUX_TEST_BUILD
# The prefix is made once per Windows build tree (WINDOWS_BUILD/wine/prefix); its wineserver is kept
# running while the tests run, so each later start takes a fraction of a second.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
win="$(cd "$1" && pwd)"
linux="$(cd "$2" && pwd)"

# shellcheck source=tests/windows/wine-prefix.sh
. "$here/wine-prefix.sh"
use_wine_prefix "$win/wine" wine keep

# Wine's own background processes keep inherited pipes open: output goes to files, never to a pipe.
log="$win/wine-tests.log"
status=0
# Shared tests that check what only Linux has, each with its reason.
linux_only=(
    # Rights bits to run a file: on Windows every regular file may be started.
    ApplyPatchTest.ProgramsOfThisSystemMayRunAndOtherFilesMayNot
)
filter="-$(IFS=:; echo "${linux_only[*]}")"
# On a virtual display of its own, where the pickers can be shown.
xvfb-run -a wine "$win/mrf-tests-windows.exe" --gtest_color=no --gtest_filter="$filter" >"$log" 2>&1 || status=$?
# The outcome lines; a skipped test with its reason (the line after gtest's "Skipped").
tr -d '\r' <"$log" | awk '/: Skipped$/ { getline why; next }
    /^\[  SKIPPED \] .* \(/ { print $0 ": " why; why = ""; next }
    /^\[  (PASSED|FAILED) / { print }' || true
tr -d '\r' <"$log" | grep -E '^\[==========\]' | tail -n 1
if [ "$status" -ne 0 ]; then
    echo "wine: mrf-tests-windows.exe failed ($status); the whole output is in $log" >&2
    exit 1
fi

"$here/modes-both-builds.sh" "$win" "$linux"
