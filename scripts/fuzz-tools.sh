#!/usr/bin/env bash
# Fuzzes the tools that read object files (kvocheck, kvoinfo in every mode, kvorun, and kvorender
# on small images), built with AddressSanitizer and UndefinedBehaviorSanitizer, with the mutation
# fuzzer scripts/fuzz_tools.py for SECONDS. Seeds: the compiled examples and generated shaders.
# A finding is a signal, a sanitizer report (the address sanitizer's RSS limit bounds memory), a
# run past the time limit, a file kvocheck refuses that another tool takes, or --json output that
# is no JSON. Once mended, a finding belongs in tests/objects/found/, where tests/objects.sh runs it.
#
# usage: scripts/fuzz-tools.sh [SECONDS] [BUILD_DIR]    (default 60 and build-asan)
# Findings are copied to BUILD_DIR/tool-findings/; the script fails when there are any.
set -eu
seconds=${1:-60}
cd "$(dirname "$0")/.."
build=$(realpath -m "${2:-build-asan}")
jobs=${KELVAC_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
if [ ! -e "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DKELVAC_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
fi
cmake --build "$build" --target kelvac shadergen kvocheck kvoinfo kvorun kvorender -j "$jobs" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/seeds"
for f in examples/*.sl; do
    cp "$f" "$work/source.sl"
    if (cd "$work" && KELVACPP=cpp "$build/kelvac" -oseed.kvo source.sl >/dev/null 2>&1); then
        mv "$work/seed.kvo" "$work/seeds/example_$(basename "$f" .sl).kvo"
    fi
done
for seed in $(seq 1 100); do
    "$build/shadergen" "$seed" >"$work/source.sl"
    if (cd "$work" && "$build/kelvac" -oseed.kvo source.sl >/dev/null 2>&1); then
        mv "$work/seed.kvo" "$work/seeds/generated_$seed.kvo"
    fi
done
rm -rf "$build/tool-findings"
python3 scripts/fuzz_tools.py --bin "$build" --seeds "$work/seeds" --findings "$build/tool-findings" \
    --seconds "$seconds" --jobs "$jobs"
