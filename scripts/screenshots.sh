#!/usr/bin/env bash
# Takes the README's screenshots of the pages from the running launcher into docs/screenshots: builds the
# test build, then serves each page to the page tests' Chromium (tests/pages/screenshots.mjs).
#   scripts/screenshots.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exec "$root/dev" screenshots
