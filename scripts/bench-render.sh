#!/usr/bin/env bash
# Preview timings of kvorender, run by hand: examples/plastic.sl at 512x512 with one thread and
# with four, in one hyperfine run so that both are measured under the same load. The target is
# under half a second with four threads.
# Usage: scripts/bench-render.sh [build-dir]   (default build; it is configured and built as needed)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
if ! command -v hyperfine >/dev/null 2>&1; then
    echo "The benchmark needs hyperfine: sudo apt-get install hyperfine" >&2
    exit 1
fi
. scripts/lib.sh
configure_build "$build" 4 kelvac kvorender
kelvac=$(cd "$build" && pwd)/kelvac
kvorender=$(cd "$build" && pwd)/kvorender
echo "build: $build ($(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")), $(nproc) cores"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp examples/plastic.sl "$scratch/"
cd "$scratch"
env -u KELVACPP KELVAC_DIAGNOSTICS=gcc "$kelvac" plastic.sl >/dev/null
hyperfine --warmup 2 --runs 10 \
    -n "plastic 512x512, 1 thread" "$kvorender plastic.kvo -o one.png --size 512x512 --threads 1" \
    -n "plastic 512x512, 4 threads" "$kvorender plastic.kvo -o four.png --size 512x512 --threads 4"
