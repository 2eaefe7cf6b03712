#!/usr/bin/env bash
# The Windows build under Wine against the Linux build, side by side in one run (hyperfine): the
# extraction of the ~1 GiB benchmark image (`--install IMAGE DIR skip`: the game files and the last check,
# no patch) and `--inspect-iso` of the 20,000-file image; also the bare start of each (a usage line), the
# part of every Windows time that is Wine's. Prints hyperfine's table and the ratios.
# Usage: bench/windows-speed.sh WINDOWS_BUILD LINUX_LAUNCHER PAGE_FIXTURES   (./dev bench windows)
set -euo pipefail
win="$(cd "$1" && pwd)"
L="$2"
fixtures="$3"
W="$win/mrf-launcher.exe"
cache="$win/bench-cache"
work="$win/bench-work"
mkdir -p "$cache" "$work"

# The Windows tests' prefix (tests/windows/run-wine-tests.sh).
# shellcheck source=tests/windows/wine-prefix.sh
. "$(dirname "${BASH_SOURCE[0]}")/../tests/windows/wine-prefix.sh"
use_wine_prefix "$win/wine" bench keep

z() { printf 'Z:%s' "${1//\//\\}"; }
[ -f "$cache/bench-1g.iso" ] || "$fixtures" bench-image "$cache/bench-1g.iso"
[ -f "$cache/many-files.iso" ] || "$fixtures" many-files "$cache/many-files.iso"

# Wine's standard output goes to a file, never a pipe (its services keep pipes open).
hyperfine --style basic --runs "${MRF_BENCH_RUNS:-5}" --warmup 1 --export-json "$work/speed.json" \
    --prepare "rm -rf '$work/out'" \
    -n "linux extract 1 GiB" "'$L' --install '$cache/bench-1g.iso' '$work/out' skip >'$work/l.out'" \
    -n "windows extract 1 GiB" "wine '$W' --install '$(z "$cache/bench-1g.iso")' '$(z "$work/out")' skip >'$work/w.out'" \
    -n "linux inspect 20,000 files" "'$L' --inspect-iso '$cache/many-files.iso' >'$work/l.out'" \
    -n "windows inspect 20,000 files" "wine '$W' --inspect-iso '$(z "$cache/many-files.iso")' >'$work/w.out'" \
    -n "linux start" "'$L' --inspect-iso >'$work/l.out' || true" \
    -n "windows start" "wine '$W' --inspect-iso >'$work/w.out' || true"

python3 - "$work/speed.json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
for what in ("extract 1 GiB", "inspect 20,000 files", "start"):
    l, w = r["linux " + what], r["windows " + what]
    print(f"{what:22} Linux {l:8.3f} s   Windows under Wine {w:8.3f} s   ratio {w / l:5.2f}")
start = r["windows start"] - r["linux start"]
for what in ("extract 1 GiB", "inspect 20,000 files"):
    l, w = r["linux " + what], r["windows " + what] - start
    print(f"{what:22} without Wine's start: ratio {w / l:5.2f}")
PY
