#!/usr/bin/env bash
# kvorun on bad object files: the hand-made files of bad/bad.cases end with their status and
# message; then a compiled example cut short at many lengths and with bytes changed at many
# places must each end with status 0, 1 or 2 and, for 2, a "kvorun: " message: never a crash.
#
# usage: bad_files.sh KVORUN KELVAC EXAMPLE.sl
set -u
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
need_args 3 "KVORUN KELVAC EXAMPLE.sl" "$@"
kvorun=$(abs "$1") kelvac=$(abs "$2") example=$(abs "$3")
here=$(cd "$(dirname "$0")" && pwd)
enter_scratch

while IFS='|' read -r file status text; do
    file=$(echo "$file" | sed 's/^ *//; s/ *$//')
    status=$(echo "$status" | sed 's/^ *//; s/ *$//')
    text=$(echo "$text" | sed 's/^ *//; s/ *$//')
    case $file in '' | '#'*) continue ;; esac
    (cd "$here/bad" && "$kvorun" "$file" >"$scratch/out" 2>"$scratch/err")
    got=$?
    [ "$got" -eq "$status" ] || fail "$file: status $got, expected $status"
    grep -qF -- "$text" "$scratch/err" || fail "$file: standard error lacks: $text ($(cat "$scratch/err"))"
done <"$here/bad/bad.cases"

cp "$example" "$scratch/good.sl"
(cd "$scratch" && "$kelvac" good.sl >/dev/null 2>&1) || fail "the example does not compile"
size=$(wc -c <"$scratch/good.kvo")
# Runs one damaged file; any status but 0, 1 and 2 (a signal gives 128 and more) is a failure.
check() {
    "$kvorun" "$scratch/bad.kvo" >/dev/null 2>"$scratch/err"
    local got=$?
    if [ "$got" -gt 2 ]; then
        fail "$1: status $got"
    elif [ "$got" -eq 2 ] && ! grep -q '^kvorun: ' "$scratch/err"; then
        fail "$1: refused without a message"
    fi
}
for ((cut = 0; cut < size; cut += 13)); do
    head -c "$cut" "$scratch/good.kvo" >"$scratch/bad.kvo"
    check "cut at $cut bytes"
done
for ((at = 0; at < size; at += 11)); do
    for byte in 0 9 5 '-'; do
        { head -c "$at" "$scratch/good.kvo"; printf '%s' "$byte"; tail -c +"$((at + 2))" "$scratch/good.kvo"; } \
            >"$scratch/bad.kvo"
        check "byte $at changed to $byte"
    done
done
exit "$failed"
