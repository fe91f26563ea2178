#!/usr/bin/env bash
# Installs puppeteer-core as the lockfile pins it (with its integrity hashes, no install scripts:
# it drives the system's chromium and downloads no browser) into WORK_DIR and runs browser.js.
# Skips (77) only when chromium is not installed.
#
# usage: browser.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -u
source=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
work=$3
chromium=$(command -v chromium || command -v chromium-browser) || { echo "chromium is not installed"; exit 77; }
for program in node npm; do
    command -v $program >/dev/null 2>&1 || { echo "FAIL: $program is not installed"; exit 1; }
done
[ -x "$build/kelvac-studio" ] || { echo "FAIL: kelvac-studio is not built"; exit 1; }
rm -rf "$work"
mkdir -p "$work/modules" "$work/files"
cp "$source/tests/studio/package.json" "$source/tests/studio/package-lock.json" "$work/modules/"
(cd "$work/modules" && npm ci --ignore-scripts --no-audit --no-fund >npm.log 2>&1) ||
    { cat "$work/modules/npm.log"; echo "FAIL: npm ci"; exit 1; }
# The studio's private folders go where the test can see them left behind.
TMPDIR="$work/files" node "$source/tests/studio/browser.js" "$source" "$build" "$work/files" "$work/modules" "$chromium"
