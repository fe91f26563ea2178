#!/usr/bin/env bash
# Runs COUNT generated shaders with kvorun. The generator writes loops and indexes that may
# fault, so each run must end normally (status 0) or with a clean run-time fault (status 1 and a
# fault line), never with a crash or a refusal of the compiler's own output. A short step limit
# keeps endless loops cheap.
#
# usage: generated_run.sh SHADERGEN KELVAC KVORUN COUNT
set -u
if [ $# -ne 4 ]; then
    echo "usage: $0 SHADERGEN KELVAC KVORUN COUNT" >&2
    exit 2
fi
shadergen=$1 kelvac=$2 kvorun=$3 count=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
failed=0
for seed in $(seq 1 "$count"); do
    "$shadergen" "$seed" >g.sl
    if ! "$kelvac" g.sl >/dev/null 2>&1; then
        echo "FAIL: seed $seed does not compile" >&2
        failed=1
        continue
    fi
    "$kvorun" g.kvo --steps 200000 >out.txt 2>err.txt
    status=$?
    if [ "$status" -eq 1 ] && grep -q ': run-time fault at position [0-9]* (' err.txt; then
        continue
    fi
    if [ "$status" -ne 0 ]; then
        echo "FAIL: seed $seed: status $status" >&2
        cat err.txt >&2
        failed=1
    fi
done
exit "$failed"
