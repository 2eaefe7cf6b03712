#!/usr/bin/env bash
# Checks the Debian package the way a player's machine gets it:
#  1. lintian finds no error in it, and its desktop entry and AppStream metadata validate;
#  2. in a clean Debian 12 root (mmdebstrap), apt installs it, and there `--inspect-iso` checks a small
#     image and `--install IMAGE DIR skip` installs it;
#  3. with the window's libraries (GTK, WebKitGTK, GLib) removed from that root, both still run, and
#     opening the window says in one line what is missing and exits 1.
# usage: scripts/check-package.sh PACKAGE.deb FIXTURES
#   FIXTURES: the test build's page_fixtures program, which writes the small image.
set -euo pipefail

if [ "${1:-}" = "--inside" ]; then
    # Run inside the root by step 2, as root, with the package installed and the image in /tmp.
    set -x
    check_cli() {
        local inst="$1"
        mrf-launcher --inspect-iso /tmp/game.iso >/tmp/inspect.txt
        [ "$(head -n 1 /tmp/inspect.txt)" = "OK" ]
        mrf-launcher --install /tmp/game.iso "$inst" skip
        [ -s "$inst/game/default.xex" ]
    }
    check_cli /tmp/installed
    # The window's libraries go; the command-line modes need none of them.
    module="$(dpkg -L mrf-launcher | grep '/mrf-launcher-window\.so$')"
    dpkg --remove --force-depends libwebkit2gtk-4.1-0 libjavascriptcoregtk-4.1-0 libgtk-3-0 libglib2.0-0
    ldd "$module" >/tmp/ldd-module.txt || true
    grep 'not found' /tmp/ldd-module.txt
    ldd /usr/bin/mrf-launcher >/tmp/ldd-launcher.txt
    if grep 'not found' /tmp/ldd-launcher.txt; then exit 1; fi
    check_cli /tmp/installed-without-window
    set +e
    mrf-launcher 2>/tmp/window.txt
    code=$?
    set -e
    cat /tmp/window.txt
    [ "$code" -eq 1 ]
    [ "$(wc -l </tmp/window.txt)" -eq 1 ]
    grep -q '^mrf-launcher: cannot open the window: ' /tmp/window.txt
    exit 0
fi

deb="$(realpath "${1:?usage: check-package.sh PACKAGE.deb FIXTURES}")"
fixtures="$(realpath "${2:?usage: check-package.sh PACKAGE.deb FIXTURES}")"
self="$(realpath "${BASH_SOURCE[0]}")"
work="$(mktemp -d /tmp/mrf-package-check.XXXXXX)"
trap 'rm -rf "$work"' EXIT

echo "package: lintian"
lintian --fail-on error --suppress-tags-from-file /dev/null "$deb"

echo "package: desktop entry and AppStream metadata"
dpkg-deb -x "$deb" "$work/files"
desktop-file-validate "$work/files/usr/share/applications/mrf-launcher.desktop"
appstreamcli validate --no-net "$work"/files/usr/share/metainfo/*.metainfo.xml

echo "package: a clean Debian 12 root"
"$fixtures" image "$work/in/game.iso"
cp "$deb" "$work/in/mrf-launcher.deb"
cp "$self" "$work/in/check-package.sh"
mmdebstrap --quiet --variant=apt --format=tar \
    --customize-hook="copy-in $work/in/game.iso $work/in/mrf-launcher.deb $work/in/check-package.sh /tmp" \
    --customize-hook='chroot "$1" apt-get install -y -qq --no-install-recommends /tmp/mrf-launcher.deb' \
    --customize-hook='chroot "$1" bash /tmp/check-package.sh --inside' \
    bookworm "$work/root.tar"
echo "package: checked"
