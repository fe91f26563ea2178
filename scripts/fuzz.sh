#!/usr/bin/env bash
# Fuzzes the whole compile with AFL++. The compiler is built with AFL's instrumentation,
# AddressSanitizer and UndefinedBehaviorSanitizer, and checks every object file it writes with
# the verifier (a rejected file aborts), so a finding is a crash, a sanitizer report or a
# broken object file. Seeds: every test and example source and generated shaders.
# Then fuzzes the shader machine the same way: kvorun loads and runs object files (seeds: the
# golden object files and the compiled examples), where a finding is a crash or a sanitizer report.
# The time is split between the two, so the whole run takes SECONDS.
#
# usage: scripts/fuzz.sh [SECONDS]    (default 120; a longer run by hand: scripts/fuzz.sh 3600)
# Findings are copied to build-fuzz/findings/; the script fails when there are any.
set -eu
seconds=${1:-120}
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/setup.sh fuzz

build=$root/build-fuzz
export AFL_USE_ASAN=1 AFL_USE_UBSAN=1 AFL_QUIET=1
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=afl-clang-fast++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKELVAC_SELF_CHECK=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target kelvac shadergen kvorun -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
unset AFL_USE_ASAN AFL_USE_UBSAN AFL_QUIET

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
# Small seeds keep the executions fast; the large limit cases add nothing the fuzzer needs.
for f in tests/golden/*/*.sl examples/*.sl; do
    if [ "$(wc -c <"$f")" -le 4096 ]; then
        cp "$f" "$work/in/$(basename "$(dirname "$f")")_$(basename "$f")"
    fi
done
for seed in $(seq 1 40); do
    "$build/shadergen" "$seed" >"$work/in/generated_$seed.sl"
done

cd "$work"
export AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_UI=1 AFL_NO_AFFINITY=1
machine_seconds=$((seconds / 2))
afl-fuzz -V "$((seconds - machine_seconds))" -t 2000 -m none -i in -o out -- "$build/kelvac" -ofuzz.kvo @@ >afl.log 2>&1 || {
    tail -n 30 afl.log >&2
    echo "afl-fuzz did not run" >&2
    exit 1
}
grep -E 'execs_done|execs_per_sec|corpus_count|saved_crashes|saved_hangs' out/default/fuzzer_stats

# The machine: small object files, each run with a short step limit so that loops stay cheap.
mkdir machine_in
for f in "$root"/tests/golden/*/*.kvo; do
    if [ -s "$f" ] && [ "$(wc -c <"$f")" -le 4096 ]; then
        cp "$f" "machine_in/$(basename "$f")"
    fi
done
for f in "$root"/examples/*.sl; do
    cp "$f" example.sl
    if KELVACPP=cpp "$build/kelvac" -oexample.kvo example.sl >/dev/null 2>&1; then
        cp example.kvo "machine_in/example_$(basename "$f" .sl).kvo"
    fi
done
afl-fuzz -V "$machine_seconds" -t 2000 -m none -i machine_in -o machine_out -- \
    "$build/kvorun" @@ --steps 100000 >machine_afl.log 2>&1 || {
    tail -n 30 machine_afl.log >&2
    echo "afl-fuzz did not run on the machine" >&2
    exit 1
}
grep -E 'execs_done|execs_per_sec|corpus_count|saved_crashes|saved_hangs' machine_out/default/fuzzer_stats

findings=$(find out/default/crashes out/default/hangs machine_out/default/crashes machine_out/default/hangs \
    -type f ! -name README.txt 2>/dev/null)
if [ -n "$findings" ]; then
    mkdir -p "$build/findings"
    for f in $findings; do
        cp "$f" "$build/findings/$(echo "$f" | cut -d/ -f1)_$(basename "$(dirname "$f")")_$(basename "$f" | tr ':,' '__')"
    done
    echo "the fuzzer found $(printf '%s\n' "$findings" | wc -l) failing inputs, copied to $build/findings/" >&2
    exit 1
fi
echo "no findings"
