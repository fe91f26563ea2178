#!/usr/bin/env bash
# Compiles COUNT random shaders from shadergen (seeds 1 to COUNT, sizes and options taken in
# turn) in a scratch folder. Each one is valid, so each compile must succeed: exit status 0,
# nothing on the standard output, a non-empty object file. When the kvocheck verifier is
# there (the fourth argument, or beside kelvac, or on the PATH), it must accept every object.
# With COUNT of 300 or more, as the suite runs it, the shaders must call every built-in function
# of tests/editors/keywords.txt that compiles, so that a built-in the generator forgot shows here.
#
# usage: generated.sh SHADERGEN KELVAC COUNT [KVOCHECK]
#
# A failure names the seed, the size and the options, so it can be repeated by hand with
#   shadergen SEED SIZE > x.sl && kelvac OPTIONS x.sl
set -u

if [ $# -lt 3 ] || [ $# -gt 4 ]; then
    echo "usage: $0 SHADERGEN KELVAC COUNT [KVOCHECK]" >&2
    exit 2
fi
absolute() { (cd "$(dirname "$1")" && printf '%s/%s' "$(pwd)" "$(basename "$1")"); }
shadergen=$(absolute "$1")
kelvac=$(absolute "$2")
count=$3
kvocheck=${4:-}
if [ -n "$kvocheck" ]; then
    if [ ! -x "$kvocheck" ]; then
        echo "$0: no verifier $kvocheck" >&2
        exit 2
    fi
    kvocheck=$(absolute "$kvocheck")
else
    if [ -x "$(dirname "$kelvac")/kvocheck" ]; then
        kvocheck=$(dirname "$kelvac")/kvocheck
    else
        kvocheck=$(command -v kvocheck || true)
    fi
fi

keywords=$(cd "$(dirname "$0")" && pwd)/editors/keywords.txt
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1

passed=0
failed=0
fail() {
    echo "FAIL: seed $seed (size $size, options '$options'): $1" >&2
    shift
    for f in "$@"; do
        [ -s "$f" ] && cat "$f" >&2
    done
    failed=$((failed + 1))
}

# The fuzzer replays seeds: the same seed and size must give the same text.
for seed in 1 2 3; do
    size=$((seed + 2))
    options=
    "$shadergen" "$seed" "$size" >a.sl 2>/dev/null
    "$shadergen" "$seed" "$size" >b.sl 2>/dev/null
    if ! cmp -s a.sl b.sl; then
        fail "two runs of shadergen gave different shaders"
    fi
done

# Options in turn: plain, check ops, the opcode listing, all three with warnings, functions mode.
option_sets=("" "-v" "-c" "-w -v -c" "-f")
for seed in $(seq 1 "$count"); do
    size=$((seed % 8 + 1))
    options=${option_sets[$((seed % ${#option_sets[@]}))]}
    rm -f s.sl s.kvo stdout stderr check
    if ! "$shadergen" "$seed" "$size" >s.sl 2>stderr; then
        fail "shadergen failed" stderr
        continue
    fi
    # shellcheck disable=SC2086
    env -u KELVACPP -u KELVACPP_PARAM "$kelvac" $options s.sl >stdout 2>stderr
    status=$?
    if [ "$status" != 0 ]; then
        fail "kelvac exited with status $status" stderr
        continue
    fi
    if [ -s stdout ]; then
        fail "kelvac wrote to the standard output" stdout
        continue
    fi
    if [ ! -s s.kvo ]; then
        fail "no object file" stderr
        continue
    fi
    if [ -n "$kvocheck" ] && ! "$kvocheck" s.kvo >check 2>&1; then
        fail "kvocheck refused the object file" check
        continue
    fi
    cat s.sl >>all.sl
    passed=$((passed + 1))
done

# The calls that never compile (language.md, "Calls that are not compiled") are left out.
if [ "$count" -ge 300 ]; then
    for name in $(awk '$1 == "function" { for (i = 2; i <= NF; i++) print $i }' "$keywords"); do
        case $name in area | atmosphere | calculatenormal | Deriv | Du | Dv) continue ;; esac
        grep -qE "(^|[^A-Za-z0-9_])$name *\(" all.sl || {
            echo "FAIL: no generated shader calls $name (tests/tools/shadergen.cpp)" >&2
            failed=$((failed + 1))
        }
    done
fi

echo "generated shaders: $passed passed, $failed failed"
[ "$failed" = 0 ]
