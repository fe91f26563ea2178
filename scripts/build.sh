#!/usr/bin/env bash
# Builds kelvac in build/ (installing missing build packages first) and compiles the bundled
# example shader to build/examples/plastic.kvo.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"
mkdir -p build/examples
build/kelvac -obuild/examples/plastic.kvo examples/plastic.sl
