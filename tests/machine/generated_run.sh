#!/usr/bin/env bash
# Runs COUNT generated shaders with kvorun. The generator writes loops and indexes that may
# fault, so each run must end normally (status 0) or with a clean run-time fault (status 1 and a
# fault line), never with a crash or a refusal of the compiler's own output. A short step limit
# keeps endless loops cheap.
#
# usage: generated_run.sh SHADERGEN KELVAC KVORUN COUNT
set -u
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
need_args 4 "SHADERGEN KELVAC KVORUN COUNT" "$@"
shadergen=$1 kelvac=$2 kvorun=$3 count=$4
enter_scratch
for seed in $(seq 1 "$count"); do
    "$shadergen" "$seed" >g.sl
    if ! "$kelvac" g.sl >/dev/null 2>&1; then
        fail "seed $seed does not compile"
        continue
    fi
    "$kvorun" g.kvo --steps 200000 >out.txt 2>err.txt
    status=$?
    if [ "$status" -eq 1 ] && grep -q ': run-time fault at position [0-9]* (' err.txt; then
        continue
    fi
    if [ "$status" -ne 0 ]; then
        fail "seed $seed: status $status"
        cat err.txt >&2
    fi
done
exit "$failed"
