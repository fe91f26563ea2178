#!/usr/bin/env bash
# Preview timings of kvorender, run by hand: examples/plastic.sl at 512x512 with one thread and
# with four, and with 4 x 4 samples a pixel on four, in one hyperfine run so that all are measured
# under the same load; then the same renders in process (render and PNG encoding, no start-up
# and no file) with kvorender_bench. Targets: four threads at a scaling efficiency of at least
# 0.85 against one (time on 1 / (4 x time on 4)); --aa 4 at most 16.5 times --aa 1; under half
# a second with four threads.
# Usage: scripts/bench-render.sh [build-dir]   (default build; it is configured and built as needed)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
if ! command -v hyperfine >/dev/null 2>&1; then
    echo "The benchmark needs hyperfine: sudo apt-get install hyperfine" >&2
    exit 1
fi
. scripts/lib.sh
targets=(kelvac kvorender)
[ -e /usr/include/benchmark/benchmark.h ] && targets+=(kvorender_bench)
configure_build "$build" 4 "${targets[@]}"
kelvac=$(cd "$build" && pwd)/kelvac
kvorender=$(cd "$build" && pwd)/kvorender
echo "build: $build ($(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")), $(nproc) cores"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp examples/plastic.sl "$scratch/"
cd "$scratch"
env -u KELVACPP KELVAC_DIAGNOSTICS=gcc "$kelvac" plastic.sl >/dev/null
hyperfine -N --warmup 3 --runs 20 --export-csv times.csv \
    -n "plastic 512x512 on 1 thread" "$kvorender plastic.kvo -o one.png --size 512x512 --threads 1" \
    -n "plastic 512x512 on 4 threads" "$kvorender plastic.kvo -o four.png --size 512x512 --threads 4" \
    -n "plastic 512x512 on 4 threads with --aa 4" "$kvorender plastic.kvo -o aa.png --size 512x512 --threads 4 --aa 4"

# The mean of each command, in seconds, by its position in the run.
mean() { awk -F, -v row="$1" 'NR == row + 1 { print $2 }' times.csv; }
report() {
    awk -v one="$1" -v four="$2" -v aa="$3" -v what="$4" 'BEGIN {
        e = one / (4 * four)
        printf "%s: 1 thread %.1f ms, 4 threads %.1f ms, 4 threads --aa 4 %.1f ms\n", what, one * 1000,
               four * 1000, aa * 1000
        printf "  scaling efficiency on 4 threads: %.3f (target at least 0.85)  %s\n", e, (e >= 0.85 ? "met" : "MISSED")
        printf "  --aa 4 against --aa 1: %.2fx (target at most 16.5x)  %s\n", aa / four, (aa / four <= 16.5 ? "met" : "MISSED")
        if (what ~ /^whole/)
            printf "  4 threads under 0.5 s: %s\n", (four < 0.5 ? "met" : "MISSED")
    }'
}
echo
report "$(mean 1)" "$(mean 2)" "$(mean 3)" "whole process (hyperfine)"

if [ -x "$(dirname "$kvorender")/kvorender_bench" ]; then
    "$(dirname "$kvorender")/kvorender_bench" plastic.kvo --benchmark_out=inproc.csv --benchmark_out_format=csv \
        >/dev/null 2>&1
    # real_time in ms of each row, by its arguments.
    inproc() { awk -F, -v key="$1" 'index($1, key) { print $3 / 1000 }' inproc.csv; }
    report "$(inproc threads:1/aa:1)" "$(inproc threads:4/aa:1)" "$(inproc threads:4/aa:4)" \
        "in process, render and PNG encoding (kvorender_bench)"
else
    echo "(no kvorender_bench: install libbenchmark-dev for the in-process figures)"
fi
