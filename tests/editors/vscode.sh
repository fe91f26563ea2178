#!/usr/bin/env bash
# Installs vscode-textmate and vscode-oniguruma from the npm registry, as the lockfile pins them
# (with their integrity hashes), into WORK_DIR with the machine's npm, and runs check.js with
# the machine's node on the extension in editors/vscode.
#
# usage: vscode.sh SOURCE_DIR WORK_DIR
set -u
source=$(cd "$1" && pwd)
work=$2
for program in node npm; do
    command -v $program >/dev/null 2>&1 || { echo "$program is not installed"; exit 77; }
done
rm -rf "$work"
mkdir -p "$work"
cp "$source/tests/editors/vscode/package.json" "$source/tests/editors/vscode/package-lock.json" "$work/"
# No install scripts run: the libraries need none, and a registry package's script is code
# from outside.
(cd "$work" && npm ci --ignore-scripts --no-audit --no-fund >npm.log 2>&1) ||
    { cat "$work/npm.log"; echo "FAIL: npm ci"; exit 1; }
node "$source/tests/editors/vscode/check.js" "$source" "$work"
