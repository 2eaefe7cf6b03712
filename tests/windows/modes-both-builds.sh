#!/usr/bin/env bash
# The command-line modes of the Windows build (under Wine, with Windows paths: Z:\...) against the
# Linux build's, on the same fixtures: the same report for the same image from --inspect-iso, the same
# installed tree and record of the game files from --install (from a local package and from the loopback
# fake release service), the same verdicts from --verify, the
# same package from --make-patch (entries, their bytes and the checksum list; the build date and the
# entries' times are the moment of building), the same texts, log and exit code from --publish. Texts are
# compared with each build's spelling of the fixture paths replaced by a name.
# Usage: tests/windows/modes-both-builds.sh WINDOWS_BUILD LINUX_TEST_BUILD (Wine's prefix in the
# environment, as run-wine-tests.sh sets it up)
set -euo pipefail
win="$(cd "$1" && pwd)"
linux="$(cd "$2" && pwd)"
L="$linux/mrf-launcher"
W="$win/mrf-launcher.exe"
fixtures="$linux/tests/page_fixtures"
out="$win/modes"
rm -rf "$out"
mkdir -p "$out"
failures=0

# A Linux path as the Windows program sees it through Wine's drive Z:.
z() { printf 'Z:%s' "${1//\//\\}"; }
# A text with the fixture folder's two spellings (Linux, Windows, and Windows inside JSON) made one.
normal_py='
import re, sys
text = sys.stdin.read()
linux, windows = sys.argv[1], sys.argv[2]
for spelling in (windows.replace("\\", "\\\\"), windows, linux):
    text = text.replace(spelling, "<DIR>")
# Below the folder, each build writes its own separator; its own files begin with "l-" or "w-".
text = re.sub(r"<DIR>((?:\\\\|\\|/)[^\s\"]*)", lambda m: "<DIR>" + re.sub(r"\\\\|\\", "/", m.group(1)), text)
text = re.sub(r"<DIR>/[lw]-", "<DIR>/X-", text)
# Progress lines come at most every 120 ms: below 100%, and those of the extraction file by file, how many
# there are depends on the speed.
text = "".join(l for l in text.splitlines(True)
               if not re.match(r"\[\s?\d{1,2}%\] |\[100%\] Extracting game files  \d+ / \d+  ", l))
print(text, end="")
'
normal() { python3 -c "$normal_py" "$out" "$(z "$out")"; }
check() {  # check NAME LINUX_FILE WINDOWS_FILE: the two normalised texts must be equal
    if diff <(normal <"$2") <(normal <"$3") >"$out/$1.diff"; then
        echo "modes: $1: same on both builds"
    else
        echo "modes: $1: DIFFERENT (Linux <, Windows >):" >&2
        cat "$out/$1.diff" >&2
        failures=$((failures + 1))
    fi
}
same() {  # same NAME VALUE_LINUX VALUE_WINDOWS
    if [ "$2" = "$3" ]; then
        echo "modes: $1: same on both builds ($2)"
    else
        echo "modes: $1: DIFFERENT: Linux $2, Windows $3" >&2
        failures=$((failures + 1))
    fi
}
# Runs the Windows build; its standard output goes to a file (Wine's services keep pipes open).
runw() {
    local stdout="$1"
    shift
    local rc=0
    wine "$W" "$@" >"$stdout" 2>"$stdout.err" || rc=$?
    echo "$rc"
}
runl() {
    local stdout="$1"
    shift
    local rc=0
    "$L" "$@" >"$stdout" 2>"$stdout.err" || rc=$?
    echo "$rc"
}
# Every file below a folder with its digest, sorted.
tree() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum); }

"$fixtures" image "$out/game.iso"
printf 'not a disc image\n' >"$out/bad.iso"
"$fixtures" package "$out/patch.zip" 1.3.0 "Port 1.3.0"

# --inspect-iso: a good image (with a report file), a bad one, a folder, the usage line.
same "inspect-iso exit code" "$(runl "$out/l-inspect.out" --inspect-iso "$out/game.iso" "$out/l-report.txt")" \
    "$(runw "$out/w-inspect.out" --inspect-iso "$(z "$out/game.iso")" "$(z "$out/w-report.txt")")"
check inspect-iso-output "$out/l-inspect.out" "$out/w-inspect.out"
check inspect-iso-report "$out/l-report.txt" "$out/w-report.txt"
for bad in bad.iso modes-missing.iso; do
    same "inspect-iso $bad exit code" "$(runl "$out/l-$bad.out" --inspect-iso "$out/$bad")" \
        "$(runw "$out/w-$bad.out" --inspect-iso "$(z "$out/$bad")")"
done
check inspect-iso-bad "$out/l-bad.iso.out" "$out/w-bad.iso.out"
same "usage exit code" "$(runl "$out/l-usage.out" --inspect-iso)" "$(runw "$out/w-usage.out" --inspect-iso)"
check usage "$out/l-usage.out" "$out/w-usage.out"

# --install from the image with the local package, with a log.
same "install exit code" \
    "$(runl "$out/l-install.out" --install "$out/game.iso" "$out/l-install" "$out/patch.zip" "$out/l-install.log")" \
    "$(runw "$out/w-install.out" --install "$(z "$out/game.iso")" "$(z "$out/w-install")" "$(z "$out/patch.zip")" \
        "$(z "$out/w-install.log")")"
check install-output "$out/l-install.out" "$out/w-install.out"
check install-log "$out/l-install.log" "$out/w-install.log"
tree "$out/l-install" | grep -v -e ' ./installed.json$' -e ' ./gamefiles.json$' >"$out/l-install.tree"
tree "$out/w-install" | grep -v -e ' ./installed.json$' -e ' ./gamefiles.json$' >"$out/w-install.tree"
check install-tree "$out/l-install.tree" "$out/w-install.tree"
# The record of the game files: the same paths, sizes and digests; the source in each build's spelling.
python3 -c 'import json,sys; m=json.load(open(sys.argv[1])); print(m.pop("source")); print(json.dumps(m, indent=1))' \
    "$out/l-install/gamefiles.json" >"$out/l-gamefiles.json"
python3 -c 'import json,sys; m=json.load(open(sys.argv[1])); print(m.pop("source")); print(json.dumps(m, indent=1))' \
    "$out/w-install/gamefiles.json" >"$out/w-gamefiles.json"
check install-game-files-record "$out/l-gamefiles.json" "$out/w-gamefiles.json"

# --verify of both installs: intact, then with the same damage.
same "verify exit code" "$(runl "$out/l-verify.out" --verify "$out/l-install")" \
    "$(runw "$out/w-verify.out" --verify "$(z "$out/w-install")")"
check verify-output "$out/l-verify.out" "$out/w-verify.out"
for side in l w; do
    printf 'X' | dd of="$out/$side-install/game/bin/engine_360.dll" bs=1 seek=0 conv=notrunc status=none
    rm "$out/$side-install/game/default.xex"
done
same "verify of damage exit code" "$(runl "$out/l-verify-damage.out" --verify "$out/l-install")" \
    "$(runw "$out/w-verify-damage.out" --verify "$(z "$out/w-install")")"
check verify-damage-output "$out/l-verify-damage.out" "$out/w-verify-damage.out"
python3 -c 'import json,sys; m=json.load(open(sys.argv[1])); m.pop("installed_at", None); print(json.dumps(m, indent=1, sort_keys=True))' \
    "$out/l-install/installed.json" >"$out/l-installed.json"
python3 -c 'import json,sys; m=json.load(open(sys.argv[1])); m.pop("installed_at", None); print(json.dumps(m, indent=1, sort_keys=True))' \
    "$out/w-install/installed.json" >"$out/w-installed.json"
check install-record "$out/l-installed.json" "$out/w-installed.json"

# --make-patch from a build folder with a subfolder and a name beyond ASCII; notes from two arguments.
build="$out/build"
mkdir -p "$build/bin" "$build/shaders"
head -c 300000 "$out/game.iso" >"$build/mrf.exe"
printf '# defaults\nmrf_fps_limit=60\n' >"$build/mrf_settings.default.ini"
printf 'engine' >"$build/bin/engine.dll"
printf 'fx' >"$build/shaders/Übersicht.fxc"
same "make-patch exit code" "$(runl "$out/l-make.out" --make-patch "$build" 1.3.1 "$out/l-patch.zip" Fixes "for both")" \
    "$(runw "$out/w-make.out" --make-patch "$(z "$build")" 1.3.1 "$(z "$out/w-patch.zip")" Fixes "for both")"
sed 's/l-patch\.zip/PATCH.zip/g' "$out/l-make.out" >"$out/l-make.norm"
sed 's/w-patch\.zip/PATCH.zip/g' "$out/w-make.out" >"$out/w-make.norm"
check make-patch-output "$out/l-make.norm" "$out/w-make.norm"
check make-patch-checksums "$out/l-patch.zip.txt" "$out/w-patch.zip.txt"
# Python's zip reader, not ours, reads both packages.
zipview() {
    python3 - "$1" <<'PY'
import json, sys, zipfile, hashlib
with zipfile.ZipFile(sys.argv[1]) as z:
    for info in z.infolist():
        data = z.read(info)
        if info.filename == "patch.json":
            m = json.loads(data)
            m["build_date"] = "<BUILD_DATE>" if m.get("build_date", "").endswith("Z") else m.get("build_date")
            data = json.dumps(m, indent=1).encode()
        print(info.filename, info.compress_type, len(data), hashlib.sha256(data).hexdigest())
PY
}
zipview "$out/l-patch.zip" >"$out/l-patch.view"
zipview "$out/w-patch.zip" >"$out/w-patch.view"
check make-patch-package "$out/l-patch.view" "$out/w-patch.view"

# --install from the fake release service ("github") and --publish to it: one service per build, each
# started by the Linux fixture program; its first line is the environment that points a launcher at it.
serve() {  # serve NAME: starts a service, leaves its environment in $out/NAME.env
    mkfifo "$out/$1.in"
    "$fixtures" releases "$out/patch.zip" v1.3.0 <"$out/$1.in" >"$out/$1.env" 2>"$out/$1.err" &
    exec {fd}>"$out/$1.in"
    eval "fd_$1=$fd"
    for _ in $(seq 100); do [ -s "$out/$1.env" ] && break; sleep 0.1; done
}
envof() { python3 -c 'import json,sys; [print(f"{k}={v}") for k, v in json.load(open(sys.argv[1])).items()]' "$1"; }
serve lsvc
serve wsvc
lenv=($(envof "$out/lsvc.env"))
wenv=($(envof "$out/wsvc.env"))
same "install github exit code" \
    "$(env "${lenv[@]}" bash -c "$(declare -f runl); L='$L' runl '$out/l-gh.out' --install '$out/game.iso' '$out/l-gh' github")" \
    "$(env "${wenv[@]}" bash -c "$(declare -f runw); W='$W' runw '$out/w-gh.out' --install '$(z "$out/game.iso")' '$(z "$out/w-gh")' github")"
check install-github-output "$out/l-gh.out" "$out/w-gh.out"
# (The record of the game files is compared above: only its source differs.)
tree "$out/l-gh" | grep -v -e ' ./installed.json$' -e ' ./gamefiles.json$' >"$out/l-gh.tree"
tree "$out/w-gh" | grep -v -e ' ./installed.json$' -e ' ./gamefiles.json$' >"$out/w-gh.tree"
check install-github-tree "$out/l-gh.tree" "$out/w-gh.tree"

publish_args=(1.3.0 --prerelease --notes "Both builds" --repo Tarnwick/MRF-PC-Port)
same "publish exit code" \
    "$(env "${lenv[@]}" GITHUB_TOKEN=ghp_BothBuildsToken bash -c "$(declare -f runl); L='$L' runl '$out/l-pub.out' --publish '$out/patch.zip' $(printf '%q ' "${publish_args[@]}") --log '$out/l-pub.log'")" \
    "$(env "${wenv[@]}" GITHUB_TOKEN=ghp_BothBuildsToken bash -c "$(declare -f runw); W='$W' runw '$out/w-pub.out' --publish '$(z "$out/patch.zip")' $(printf '%q ' "${publish_args[@]}") --log '$(z "$out/w-pub.log")'")"
for s in lsvc wsvc; do
    v="fd_$s"
    eval "exec ${!v}>&-"
done
wait
sed -E 's#https?://127\.0\.0\.1:[0-9]+#<SERVICE>#g' "$out/l-pub.out" >"$out/l-pub.norm"
sed -E 's#https?://127\.0\.0\.1:[0-9]+#<SERVICE>#g' "$out/w-pub.out" >"$out/w-pub.norm"
check publish-output "$out/l-pub.norm" "$out/w-pub.norm"
sed -E 's#https?://127\.0\.0\.1:[0-9]+#<SERVICE>#g' "$out/l-pub.log" >"$out/l-pub.lognorm"
sed -E 's#https?://127\.0\.0\.1:[0-9]+#<SERVICE>#g' "$out/w-pub.log" >"$out/w-pub.lognorm"
check publish-log "$out/l-pub.lognorm" "$out/w-pub.lognorm"

if [ "$failures" -gt 0 ]; then
    echo "modes: $failures difference(s) between the builds; the files are in $out" >&2
    exit 1
fi
echo "modes: the four modes agree on both builds"
