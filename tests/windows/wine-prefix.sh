# Sourced by the scripts that run Windows programs under Wine in the tests: use_wine_prefix FOLDER NAME
# [keep] makes (once) and uses the prefix FOLDER/prefix, with its own HOME and TMPDIR below FOLDER, so
# every program of the prefix runs with the same ones as its services; the prefix's wineserver stops when
# the script ends. NAME begins the line that says a prefix is being made. With "keep", the wineserver stays
# up between programs, so each later start takes a fraction of a second (a script that waits for the
# prefix's programs with "wineserver -w" must not ask for it: that waits for the server itself).
use_wine_prefix() {
    export WINEPREFIX="$1/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    export HOME="$1/home" TMPDIR="$1/tmp"
    mkdir -p "$HOME" "$TMPDIR"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "$2: making the test prefix $WINEPREFIX" >&2
        wineboot -i >/dev/null 2>&1
        # The desktop process wineboot leaves has no display (it would keep later programs from showing a
        # window on the display they are given): the next program starts the prefix's session afresh.
        wineserver -k 2>/dev/null || true
        wineserver -w 2>/dev/null || true
    fi
    if [ "${3:-}" = keep ]; then wineserver -p 2>/dev/null || true; fi  # (already running: kept)
    trap 'wineserver -k 2>/dev/null || true' EXIT
}
