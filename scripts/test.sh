#!/usr/bin/env bash
# Builds kelvac in build/ (installing missing build packages first) and runs every test.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"
ctest --test-dir build --output-on-failure -j "$(nproc 2>/dev/null || echo 2)"
