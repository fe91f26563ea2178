#!/usr/bin/env bash
# Every example shader compiles and runs at kvorun's default shading point without a fault or
# any message, and prints its Ci. A source with a line that starts with "#" is compiled with
# KELVACPP=cpp, as the examples test does.
#
# usage: examples_run.sh KELVAC KVORUN EXAMPLES_DIR
set -u
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
need_args 3 "KELVAC KVORUN EXAMPLES_DIR" "$@"
kelvac=$1 kvorun=$2
enter_scratch "$3"
for source in *.sl; do
    name=${source%.sl}
    if grep -q '^#' "$source"; then
        KELVACPP=cpp "$kelvac" "$source" >/dev/null 2>&1
    else
        "$kelvac" "$source" >/dev/null 2>&1
    fi || { fail "$source does not compile"; continue; }
    "$kvorun" "$name.kvo" >"$name.out" 2>"$name.err"
    status=$?
    if [ "$status" -ne 0 ] || [ -s "$name.err" ] || ! grep -q '^Ci = (' "$name.out"; then
        fail "$name: status $status"
        cat "$name.err" >&2
    fi
done
exit "$failed"
