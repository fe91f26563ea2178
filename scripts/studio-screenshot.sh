#!/usr/bin/env bash
# Takes the README's screenshot of the studio, docs/studio.png: kelvac-studio on the plastic
# example (no file), the page in headless chromium. Run it after changing the page, and commit
# the image.
# Usage: scripts/studio-screenshot.sh [build-dir]   (default build; it is configured and built as needed)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
[ -e "$build/CMakeCache.txt" ] || cmake -S . -B "$build" >/dev/null
cmake --build "$build" --target kelvac-studio -j4 >/dev/null
chromium=$(command -v chromium || command -v chromium-browser) || { echo "chromium is not installed" >&2; exit 1; }
out=$(pwd)/docs/studio.png

scratch=$(mktemp -d)
studio_pid=
cleanup() {
    [ -z "$studio_pid" ] || kill "$studio_pid" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
TMPDIR=$scratch "$build/kelvac-studio" --no-browser >"$scratch/address" 2>"$scratch/studio.log" &
studio_pid=$!
for _ in $(seq 50); do
    [ -s "$scratch/address" ] && break
    sleep 0.1
done
address=$(head -1 "$scratch/address")
[ -n "$address" ] || { cat "$scratch/studio.log" >&2; exit 1; }
# The token reaches the browser through a redirect file in the private folder, as the studio
# itself opens a browser, never on a command line. Virtual time lets the page compile and
# render before the picture is taken.
printf '<!DOCTYPE html><meta http-equiv="refresh" content="0;url=%s">\n' "$address" >"$scratch/open.html"
"$chromium" --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1240,560 \
    --virtual-time-budget=8000 --user-data-dir="$scratch/profile" --screenshot="$out" \
    "file://$scratch/open.html" >/dev/null 2>&1
echo "docs/studio.png"
