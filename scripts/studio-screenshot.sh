#!/usr/bin/env bash
# Takes the README's screenshot of the studio, docs/studio.png: kelvac-studio on the plastic
# example (no file), the page in headless chromium (scripts/studio-screenshot.js). Run it after
# changing the page, and commit the image.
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
# The page is driven by puppeteer-core (pinned by tests/studio's lockfile, as for the browser
# test), which hands the address to the browser over its own pipe, never on a command line.
modules=$(cd "$build" && pwd)/bench-studio
if [ ! -d "$modules/node_modules/puppeteer-core" ]; then
    mkdir -p "$modules"
    cp tests/studio/package.json tests/studio/package-lock.json "$modules/"
    (cd "$modules" && npm ci --ignore-scripts --no-audit --no-fund >npm.log 2>&1) || { cat "$modules/npm.log" >&2; exit 1; }
fi
node scripts/studio-screenshot.js "$modules" "$chromium" "$address" "$out"
echo "docs/studio.png"
