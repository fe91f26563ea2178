#!/usr/bin/env bash
# The studio's preview speed, run by hand: bench/studio.js in headless chromium on the plastic,
# wood, glass and torus examples. Targets: the full 256x256 image on the page, from the end of the
# typing pause, within 1.5x of kelvac and kvorender --size 256x256 --threads 4 as commands; the
# quick pass within 0.3x of the full image. Status 1 when a target is missed.
# Usage: scripts/bench-studio.sh [build-dir] [runs]   (default build, 15 runs)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-15}
chromium=$(command -v chromium || command -v chromium-browser) || { echo "The benchmark needs chromium" >&2; exit 1; }
. scripts/lib.sh
configure_build "$build" 4 kelvac kvorender kelvac-studio
echo "build: $build ($(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")), $(nproc) cores"
modules=$(cd "$build" && pwd)/bench-studio
if [ ! -d "$modules/node_modules/puppeteer-core" ]; then
    mkdir -p "$modules"
    cp tests/studio/package.json tests/studio/package-lock.json "$modules/"
    (cd "$modules" && npm ci --ignore-scripts --no-audit --no-fund >npm.log 2>&1) || { cat "$modules/npm.log"; exit 1; }
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
env -u KELVACPP TMPDIR="$scratch" node bench/studio.js "$(cd "$build" && pwd)" "$scratch" "$modules" "$chromium" "$runs" \
    examples/plastic.sl examples/wood.sl examples/glass.sl examples/torus.sl
