#!/usr/bin/env bash
# Every example shader compiles and runs at kvorun's default shading point without a fault or
# any message, and prints its Ci. A source with a line that starts with "#" is compiled with
# KELVACPP=cpp, as the examples test does.
#
# usage: examples_run.sh KELVAC KVORUN EXAMPLES_DIR
set -u
if [ $# -ne 3 ]; then
    echo "usage: $0 KELVAC KVORUN EXAMPLES_DIR" >&2
    exit 2
fi
kelvac=$1 kvorun=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -R "$3/." "$scratch/"
cd "$scratch" || exit 1
failed=0
for source in *.sl; do
    name=${source%.sl}
    if grep -q '^#' "$source"; then
        KELVACPP=cpp "$kelvac" "$source" >/dev/null 2>&1
    else
        "$kelvac" "$source" >/dev/null 2>&1
    fi || { echo "FAIL: $source does not compile" >&2; failed=1; continue; }
    "$kvorun" "$name.kvo" >"$name.out" 2>"$name.err"
    status=$?
    if [ "$status" -ne 0 ] || [ -s "$name.err" ] || ! grep -q '^Ci = (' "$name.out"; then
        echo "FAIL: $name: status $status" >&2
        cat "$name.err" >&2
        failed=1
    fi
done
exit "$failed"
