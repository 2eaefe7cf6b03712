#!/usr/bin/env bash
# The Windows installer under Wine, in a prefix of its own: a silent install for the current user (no
# administrator rights), the installed launcher's icon and version information, its --inspect-iso on a
# fixture image, the Start menu entries
# and the Uninstall key; then a silent uninstall, which leaves only the player's configuration and games.
# Usage: tests/windows/installer-test.sh SETUP_EXE LINUX_TEST_BUILD
set -euo pipefail
setup="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
linux="$(cd "$2" && pwd)"
work="$(dirname "$setup")/installer-test"
# shellcheck source=tests/windows/wine-prefix.sh
. "$(dirname "${BASH_SOURCE[0]}")/wine-prefix.sh"
use_wine_prefix "$work" installer

failures=0
fail() {
    echo "installer: FAILED: $*" >&2
    failures=$((failures + 1))
}
# A Windows variable of the prefix's user, and a Windows path as a Linux one.
winvar() { wine cmd /c "echo %$1%" 2>/dev/null | tr -d '\r'; }
unix() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\MRF PC Port Launcher'

local_programs="$(unix "$(winvar LOCALAPPDATA)\\Programs")"
appdata="$(unix "$(winvar APPDATA)")"
installed="$local_programs/MRF PC Port Launcher"
menu="$appdata/Microsoft/Windows/Start Menu/Programs/MRF PC Port"
# What an earlier run left is removed first.
rm -rf "$installed" "$menu" "$appdata/MRFPCPort"
wine reg delete "$key" /f >/dev/null 2>&1 || true

# Silent install: synchronous, exit code 0.
rc=0
wine "$setup" /S >"$work/setup.out" 2>&1 || rc=$?
wineserver -w
[ "$rc" -eq 0 ] || fail "silent install exited with $rc"
[ -f "$installed/mrf-launcher.exe" ] || fail "no $installed/mrf-launcher.exe"
[ -f "$installed/mrf-launcher-window.dll" ] || fail "no $installed/mrf-launcher-window.dll"
[ -f "$installed/uninstall.exe" ] || fail "no uninstaller"
for lnk in "MRF PC Port Launcher.lnk" "Build shader cache.lnk"; do
    [ -f "$menu/$lnk" ] || fail "no Start menu entry $lnk"
done
# The shader cache entry starts the launcher with --shader-cache (a shortcut stores its arguments in UTF-16).
if ! strings -e l "$menu/Build shader cache.lnk" | grep -qx -- '--shader-cache'; then
    fail "the Build shader cache entry does not pass --shader-cache"
fi
# The installed executable's resources, read by icoutils: the icon at the sizes Windows shows, and the
# version information.
wrestool -x --type=group_icon -o "$work/launcher.ico" "$installed/mrf-launcher.exe" || fail "no icon"
sizes="$(icotool -l "$work/launcher.ico" | sed -n 's/.*--width=\([0-9]*\).*/\1/p' | paste -sd' ')"
[ "$sizes" = "16 24 32 48 64 256" ] || fail "the icon's sizes are '$sizes'"
version="$(wrestool -x --raw --type=version "$installed/mrf-launcher.exe" | strings -e l | paste -sd'|')"
case "$version" in
    *"|ProductName|MRF PC Port Launcher|ProductVersion|"[0-9]*.[0-9]*.[0-9]*"|"*) ;;
    *) fail "the version information reads '$version'" ;;
esac
wine reg query "$key" >"$work/key.txt" 2>&1 || fail "no Uninstall key"
for value in DisplayName DisplayVersion UninstallString QuietUninstallString InstallLocation; do
    grep -q "$value" "$work/key.txt" || fail "the Uninstall key has no $value"
done
grep -q 'DisplayVersion.*REG_SZ.*[0-9]\.[0-9]' "$work/key.txt" || fail "the Uninstall key's version is not a version"

# The installed launcher checks a disc image.
"$linux/tests/page_fixtures" image "$work/game.iso"
image="Z:${work//\//\\}\\game.iso"
rc=0
wine "$installed/mrf-launcher.exe" --inspect-iso "$image" >"$work/inspect.out" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || fail "the installed launcher's --inspect-iso exited with $rc"
[ "$(head -n 1 "$work/inspect.out" | tr -d '\r')" = OK ] || fail "--inspect-iso printed $(head -n 1 "$work/inspect.out")"

# The player's configuration and a game installed beside the launcher stay through the uninstall.
mkdir -p "$appdata/MRFPCPort" "$installed/Games/MRF PC Port"
printf '{"install_dir": ""}\n' >"$appdata/MRFPCPort/launcher.json"
printf 'game' >"$installed/Games/MRF PC Port/default.xex"
rc=0
wine "$installed/uninstall.exe" /S >"$work/uninstall.out" 2>&1 || rc=$?
wineserver -w  # the uninstaller runs a copy of itself from the temporary folder and returns at once
[ "$rc" -eq 0 ] || fail "silent uninstall exited with $rc"
[ ! -e "$installed/mrf-launcher.exe" ] || fail "the launcher is still installed"
[ ! -e "$installed/mrf-launcher-window.dll" ] || fail "the window module is still installed"
[ ! -e "$installed/uninstall.exe" ] || fail "the uninstaller is still there"
[ ! -e "$menu" ] || fail "the Start menu folder is still there"
if wine reg query "$key" >/dev/null 2>&1; then fail "the Uninstall key is still there"; fi
[ -f "$appdata/MRFPCPort/launcher.json" ] || fail "the player's configuration was removed"
[ -f "$installed/Games/MRF PC Port/default.xex" ] || fail "a game in the install folder was removed"

if [ "$failures" -ne 0 ]; then
    echo "installer: $failures checks failed" >&2
    exit 1
fi
echo "installer: silent install, Start menu, Uninstall key, --inspect-iso and silent uninstall: passed"
