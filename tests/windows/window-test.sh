#!/usr/bin/env bash
# The Windows launcher's window under Wine, with a stand-in browser (stand_in_browser.exe, which records its
# arguments and stays open until told to close) placed where Windows records browsers:
#   - Edge through the user's App Paths key is chosen over Chrome in its program folder; the page goes to
#     an application window (--app= the forwarding page, a profile folder under the local application
#     data), the key on no command line, the page answering with the key; closing the window (the browser
#     ending) ends the launcher with code 0; the same for the shader cache window;
#   - without App Paths, Chrome in its program folder is chosen; a launcher that ends (exitLauncher) takes
#     its app window with it;
#   - without a Chromium-family browser the page goes to the default browser (the handler of .html); the
#     launcher stays while the page is open and ends once it has gone.
# Usage: tests/windows/window-test.sh WINDOWS_BUILD
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
win="$(cd "$1" && pwd)"

# shellcheck source=tests/windows/wine-prefix.sh
. "$here/wine-prefix.sh"
use_wine_prefix "$win/wine" window keep

failures=0
fail() {
    echo "window: FAILED: $*" >&2
    failures=$((failures + 1))
}
winvar() { wine cmd /c "echo %$1%" 2>/dev/null | tr -d '\r'; }
unix() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }
# A Linux path as the prefix's Windows programs see it (the whole Linux tree is drive Z:).
zpath() { printf 'Z:%s' "${1//\//\\}"; }

work="$win/window-test"
rm -rf "$work"
mkdir -p "$work"
drive_c="$WINEPREFIX/drive_c"
local_data="$(winvar LOCALAPPDATA)"
program_files="$(winvar ProgramFiles)"
edge='C:\standin\Edge\msedge.exe'
chrome="$program_files\\Google\\Chrome\\Application\\chrome.exe"
default_browser='C:\standin\Default\browser.exe'
app_paths='HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\msedge.exe'
# Wine 8 reads file types from the machine's classes only (HKCU\Software\Classes is not merged in).
html_class='HKCR\MrfStandInPage'

place() { mkdir -p "$(dirname "$(unix "$1")")" && cp "$win/stand_in_browser.exe" "$(unix "$1")"; }
clean() {
    wine reg delete "$app_paths" /f >/dev/null 2>&1 || true
    wine reg delete "$html_class" /f >/dev/null 2>&1 || true
    wine reg delete 'HKCR\.html' /f >/dev/null 2>&1 || true
    rm -rf "$drive_c/standin" "$(unix "$program_files\\Google")"
}
clean
trap 'clean; wineserver -k 2>/dev/null || true' EXIT

record="$work/browser.args"
close="$work/close"
export MRF_STANDIN_RECORD MRF_STANDIN_CLOSE
MRF_STANDIN_RECORD="$(zpath "$record")"
MRF_STANDIN_CLOSE="$(zpath "$close")"

# Starts the launcher (its arguments: "$@") in the background; sets pid, out and err.
start() {
    rm -f "$record" "$close"
    out="$work/launcher.$RANDOM.out"
    err="${out%.out}.err"
    wine "$win/mrf-launcher.exe" "$@" >"$out" 2>"$err" &
    pid=$!
}
# Waits up to $1 seconds for a file.
wait_file() {
    local i
    for ((i = 0; i < $1 * 10; i++)); do
        [ -f "$2" ] && return 0
        sleep 0.1
    done
    return 1
}
# Waits up to $1 seconds for the launcher to end; its exit code in code (empty when it still runs).
wait_end() {
    local i
    code=
    for ((i = 0; i < $1 * 10; i++)); do
        if ! kill -0 "$pid" 2>/dev/null; then
            code=0
            wait "$pid" || code=$?
            return 0
        fi
        sleep 0.1
    done
    return 1
}
stop() {
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
# The forwarding page the launcher printed (as "LABEL: PATH"), its port and its key.
read_page() {
    local line
    line="$(head -n 1 "$out" | tr -d '\r')"
    page_win="${line#*: }"
    page="$(unix "$page_win")"
    port="$(sed -n 's|.*http://127.0.0.1:\([0-9]*\)/?key=.*|\1|p' "$page" | head -n 1)"
    key="$(sed -n 's|.*/?key=\([0-9a-f]*\).*|\1|p' "$page" | head -n 1)"
}
call() { curl -s -H "X-MRF-Key: $key" -H 'Content-Type: application/json' -d '[]' "http://127.0.0.1:$port/call/$1"; }

# 1. Edge recorded in App Paths, Chrome in its program folder: Edge, in an application window.
place "$edge"
place "$chrome"
wine reg add "$app_paths" /ve /d "$edge" /f >/dev/null 2>&1
for window in launcher shader; do
    if [ "$window" = shader ]; then start --shader-cache; size=720,470; else start; size=1180,740; fi
    if ! wait_file 60 "$record"; then
        fail "$window: no browser started ($(cat "$err"))"
        stop
        continue
    fi
    read_page
    address="file:///$(printf '%s' "$page_win" | tr '\\' '/')"
    want="$(printf '%s\n' "$edge" "--app=$address" "--user-data-dir=$local_data\\MRFPCPort\\browser" \
        --no-first-run --no-default-browser-check --disable-sync "--window-size=$size")"
    got="$(tr -d '\r' <"$record")"
    [ "$got" = "$want" ] || fail "$window: the browser's arguments: $(printf '%q' "$got"), wanted $(printf '%q' "$want")"
    [ -n "$key" ] || fail "$window: no key in the forwarding page $page"
    if [ -n "$key" ] && grep -q "$key" "$record"; then fail "$window: the key is on the browser's command line"; fi
    [ -d "$(unix "$local_data\\MRFPCPort\\browser")" ] || fail "$window: no profile folder"
    if [ "$window" = launcher ]; then
        case "$(call getState)" in
            *'"launcher_version":"1.3.0"'*) ;;
            *) fail "the page does not answer with the key" ;;
        esac
    fi
    # The window closes: the launcher ends with code 0 and removes its forwarding page.
    touch "$close"
    if ! wait_end 30; then
        fail "$window: still running 30 s after its window closed"
        stop
    elif [ "$code" -ne 0 ]; then
        fail "$window: ended with $code ($(cat "$err"))"
    fi
    [ ! -e "$page" ] || fail "$window: the forwarding page outlived the launcher"
done

# 2. No App Paths: Chrome from its program folder. The launcher ending takes its window with it.
wine reg delete "$app_paths" /f >/dev/null 2>&1
start
if wait_file 60 "$record"; then
    read_page
    first="$(head -n 1 "$record" | tr -d '\r')"
    [ "$first" = "$chrome" ] || fail "Chrome in its program folder was not chosen: $first"
    call exitLauncher >/dev/null
    if ! wait_end 30; then
        fail "exitLauncher did not end the launcher"
        stop
    fi
    sleep 1
    if pgrep -f 'Chrome.Application.chrome.exe' >/dev/null; then
        fail "the app window's browser outlived the launcher"
        pkill -f 'Chrome.Application.chrome.exe' || true
    fi
else
    fail "no browser started from the program folder ($(cat "$err"))"
    stop
fi

# 3. No Chromium-family browser: the default browser (the handler of .html) gets the forwarding page; the
# launcher ends once the page has gone.
rm -rf "$(unix "$program_files\\Google")" "$drive_c/standin/Edge"
place "$default_browser"
wine reg add 'HKCR\.html' /ve /d MrfStandInPage /f >/dev/null 2>&1
wine reg add "$html_class\\shell\\open\\command" /ve /d "\"$default_browser\" \"%1\"" /f >/dev/null 2>&1
start
if wait_file 60 "$record"; then
    read_page
    got="$(tr -d '\r' <"$record")"
    want="$(printf '%s\n' "$default_browser" "$page_win")"
    [ "$got" = "$want" ] || fail "the default browser got $(printf '%q' "$got"), wanted $(printf '%q' "$want")"
    touch "$close"  # the stand-in goes; the page it shows (the event stream below) stays
    curl -sN "http://127.0.0.1:$port/events?key=$key" >/dev/null &
    stream=$!
    sleep 6
    kill -0 "$pid" 2>/dev/null || fail "the launcher ended while its page was open"
    kill "$stream" 2>/dev/null || true
    wait "$stream" 2>/dev/null || true
    if ! wait_end 20; then
        fail "still running 20 s after its page had gone"
        stop
    elif [ "$code" -ne 0 ]; then
        fail "ended with $code after its page had gone ($(cat "$err"))"
    fi
else
    fail "the default browser was not handed the page ($(cat "$err"))"
    stop
fi

if [ "$failures" -ne 0 ]; then
    echo "window: $failures checks failed" >&2
    exit 1
fi
echo "window: the app window, its browser's choice and the default browser's page under Wine: all passed"
