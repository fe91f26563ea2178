#!/usr/bin/env bash
# Preview timings of kvorender, run by hand: examples/plastic.sl at 512x512 as whole runs
# (start-up, loading, render, encoding, the file), one thread against four in ROUNDS hyperfine
# runs (5 by default) of 10 runs each, so that each round's pair is measured under the same load,
# and with 4 x 4 samples a pixel on four; then the same renders in process (render and PNG
# encoding, no start-up and no file) with kvorender_bench. Targets: four threads at a scaling
# efficiency of at least 0.85 against one (time on 1 / (4 x time on 4)), from the median times
# of each round, the median round counting; --aa 4 at most 16.5 times --aa 1; under half a
# second with four threads.
# Usage: [ROUNDS=N] scripts/bench-render.sh [build-dir]   (default build; configured and built as needed)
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
rounds=${ROUNDS:-5}
one="$kvorender plastic.kvo -o one.png --size 512x512 --threads 1"
four="$kvorender plastic.kvo -o four.png --size 512x512 --threads 4"
for round in $(seq "$rounds"); do
    hyperfine -N --warmup 3 --runs 10 --export-csv "round$round.csv" -n "1 thread" "$one" -n "4 threads" "$four" \
        >/dev/null
done
hyperfine -N --warmup 2 --runs 10 --export-csv aa.csv -n "4 threads with --aa 4" \
    "$kvorender plastic.kvo -o aa.png --size 512x512 --threads 4 --aa 4" >/dev/null

# Column 4 of hyperfine's CSV is the median in seconds; row 2 the first command.
median() { awk -F, -v row="$2" 'NR == row + 1 { print $4 }' "$1"; }
for round in $(seq "$rounds"); do
    echo "$(median "round$round.csv" 1) $(median "round$round.csv" 2)"
done >pairs.txt
# The middle of a sorted list of numbers, and its ends.
middle() { sort -g | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                                             printf "%.6f %.6f %.6f\n", m, v[1], v[NR] }'; }
read -r one_med one_lo one_hi < <(awk '{ print $1 }' pairs.txt | middle)
read -r four_med four_lo four_hi < <(awk '{ print $2 }' pairs.txt | middle)
read -r eff_med eff_lo eff_hi < <(awk '{ print $1 / (4 * $2) }' pairs.txt | middle)
aa=$(median aa.csv 1)
echo
awk -v one="$one_med" -v one_lo="$one_lo" -v one_hi="$one_hi" -v four="$four_med" -v four_lo="$four_lo" \
    -v four_hi="$four_hi" -v e="$eff_med" -v e_lo="$eff_lo" -v e_hi="$eff_hi" -v aa="$aa" -v rounds="$rounds" 'BEGIN {
    printf "whole runs (hyperfine, %d rounds of 10 runs, medians): 1 thread %.1f ms (rounds %.1f to %.1f),\n", rounds,
           one * 1000, one_lo * 1000, one_hi * 1000
    printf "  4 threads %.1f ms (%.1f to %.1f), 4 threads --aa 4 %.1f ms\n", four * 1000, four_lo * 1000,
           four_hi * 1000, aa * 1000
    printf "  scaling efficiency on 4 threads: %.3f (rounds %.3f to %.3f; target at least 0.85)  %s\n", e, e_lo, e_hi,
           (e >= 0.85 ? "met" : "MISSED")
    printf "  --aa 4 against --aa 1: %.2fx (target at most 16.5x)  %s\n", aa / four, (aa / four <= 16.5 ? "met" : "MISSED")
    printf "  4 threads under 0.5 s: %s\n", (four < 0.5 ? "met" : "MISSED")
}'

if [ -x "$(dirname "$kvorender")/kvorender_bench" ]; then
    report() {
        awk -v one="$1" -v four="$2" -v aa="$3" -v what="$4" 'BEGIN {
            e = one / (4 * four)
            printf "%s: 1 thread %.1f ms, 4 threads %.1f ms, 4 threads --aa 4 %.1f ms\n", what, one * 1000,
                   four * 1000, aa * 1000
            printf "  scaling efficiency on 4 threads: %.3f (target at least 0.85)  %s\n", e, (e >= 0.85 ? "met" : "MISSED")
            printf "  --aa 4 against --aa 1: %.2fx (target at most 16.5x)  %s\n", aa / four,
                   (aa / four <= 16.5 ? "met" : "MISSED")
        }'
    }
    "$(dirname "$kvorender")/kvorender_bench" plastic.kvo --benchmark_out=inproc.csv --benchmark_out_format=csv \
        >/dev/null 2>&1
    # real_time in ms of each row, by its arguments.
    inproc() { awk -F, -v key="$1" 'index($1, key) { print $3 / 1000 }' inproc.csv; }
    report "$(inproc threads:1/aa:1/during:1)" "$(inproc threads:4/aa:1/during:1)" "$(inproc threads:4/aa:4/during:1)" \
        "in process, render and PNG encoding (kvorender_bench)"
    awk -v one="$(inproc threads:1/aa:1/during:0)" -v four="$(inproc threads:4/aa:1/during:0)" 'BEGIN {
        printf "  encoded after the render instead: 1 thread %.1f ms, 4 threads %.1f ms\n", one * 1000, four * 1000 }'
else
    echo "(no kvorender_bench: install libbenchmark-dev for the in-process figures)"
fi
