#!/usr/bin/env bash
# Renders a 192x192 preview of every example shader into docs/gallery/NAME.png, the images of
# the README's gallery. Run it after changing an example or the renderer, and commit the images.
# Usage: scripts/gallery.sh [build-dir]   (default build; it is configured and built as needed)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
[ -e "$build/CMakeCache.txt" ] || cmake -S . -B "$build" >/dev/null
cmake --build "$build" --target kelvac kvorender -j4 >/dev/null
kelvac=$(cd "$build" && pwd)/kelvac
kvorender=$(cd "$build" && pwd)/kvorender
gallery=$(pwd)/docs/gallery
mkdir -p "$gallery"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The copy keeps the include folder next to the sources.
cp -R examples/. "$scratch/"
cd "$scratch"
for source in *.sl; do
    name=${source%.sl}
    # A source with a preprocessor line needs the C preprocessor, and no parameters from the
    # caller's environment, so that the images do not depend on who made them.
    pp=(env -u KELVACPP -u KELVACPP_PARAM)
    grep -q '^#' "$source" && pp=(env -u KELVACPP_PARAM KELVACPP=cpp)
    # kelvac's banner goes to standard error: show it only when the compile fails.
    "${pp[@]}" "$kelvac" "$source" >/dev/null 2>compile.log || { cat compile.log >&2; exit 1; }
    "$kvorender" "$name.kvo" -o "$gallery/$name.png" --size 192x192
    echo "docs/gallery/$name.png"
done
