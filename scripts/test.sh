#!/usr/bin/env bash
# Builds kelvac in build/ (installing missing build packages first) and runs every test: the
# whole suite, then the suite again under AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/), then a bounded mutation fuzzing of the tools that read object files on that
# build, and a bounded fuzzing run over the whole compile (build-fuzz/).
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
scripts/setup.sh fuzz

cmake -S . -B build
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -DKELVAC_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"
scripts/fuzz-tools.sh "${KELVAC_TOOLS_FUZZ_SECONDS:-60}" build-asan

scripts/fuzz.sh "${KELVAC_FUZZ_SECONDS:-120}"
