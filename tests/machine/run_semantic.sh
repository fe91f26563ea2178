#!/usr/bin/env bash
# Runs one semantic case: compiles CASE.sl with the real compiler and runs it with kvorun. The
# case's own comment lines say what must happen:
#   // compile: OPTIONS   kelvac options (default none)
#   // run: ARGS          kvorun arguments after the object file (the lines are joined)
#   // status: N          kvorun's exit status (default 0)
#   // expect: LINE       a whole line that standard output must hold
#   // expect-err: TEXT   text that standard error must contain
#
# usage: run_semantic.sh KELVAC KVORUN CASE.sl
set -u
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
need_args 3 "KELVAC KVORUN CASE.sl" "$@"
kelvac=$1 kvorun=$2 case_file=$(abs "$3")
enter_scratch
cp "$case_file" case.sl

options=$(sed -n 's|^// compile: ||p' case.sl)
# shellcheck disable=SC2086
if ! "$kelvac" $options case.sl >compile.log 2>&1; then
    echo "FAIL: the case does not compile:" >&2
    cat compile.log >&2
    exit 1
fi
args=$(sed -n 's|^// run: ||p' case.sl | tr '\n' ' ')
want_status=$(sed -n 's|^// status: ||p' case.sl | head -n 1)
want_status=${want_status:-0}
# shellcheck disable=SC2086
"$kvorun" case.kvo $args >out.txt 2>err.txt
status=$?

if [ "$status" -ne "$want_status" ]; then
    fail "status $status, expected $want_status"
fi
while IFS= read -r line; do
    if ! grep -qxF -- "$line" out.txt; then
        fail "no output line: $line"
    fi
done < <(sed -n 's|^// expect: ||p' case.sl)
while IFS= read -r text; do
    if ! grep -qF -- "$text" err.txt; then
        fail "standard error lacks: $text"
    fi
done < <(sed -n 's|^// expect-err: ||p' case.sl)
if [ "$failed" -ne 0 ]; then
    echo "--- output:" >&2
    cat out.txt >&2
    echo "--- standard error:" >&2
    cat err.txt >&2
fi
exit "$failed"
