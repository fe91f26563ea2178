#!/usr/bin/env bash
# The fast form of the machine against the straightforward interpreter: every example and every
# semantic case through kvorun in both forms (KELVAC_MACHINE=straightforward), with the case's own
# options, must give the same output, messages and status byte for byte, and every example the
# same preview from kvorender (traced rays and the iso_function march included); then those object files
# and COUNT generated shaders go through kvm_forms, which compares both forms in process at two
# shading points and under step limits that cut each run short at several places.
#
# usage: forms_run.sh KELVAC KVORUN KVORENDER KVM_FORMS SHADERGEN EXAMPLES_DIR SEMANTIC_DIR COUNT
set -u
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
need_args 8 "KELVAC KVORUN KVORENDER KVM_FORMS SHADERGEN EXAMPLES_DIR SEMANTIC_DIR COUNT" "$@"
kelvac=$1 kvorun=$2 kvorender=$3 forms=$4 shadergen=$5 examples=$(abs "$6") semantic=$(abs "$7") count=$8
enter_scratch
mkdir examples semantic generated
cp -R "$examples/." examples/
# The benchmark's plastic-like kernel too, whose light loop the fast form fuses the most.
cp "$examples/../bench/plastic_kernel.sl" examples/
cp "$semantic"/*.sl semantic/

# both_forms NAME ARGS...: kvorun in both forms, compared.
both_forms() {
    local name=$1
    shift
    "$kvorun" "$@" >fast.out 2>fast.err
    local fast_status=$?
    KELVAC_MACHINE=straightforward "$kvorun" "$@" >plain.out 2>plain.err
    local plain_status=$?
    if [ "$fast_status" -ne "$plain_status" ] || ! cmp -s fast.out plain.out || ! cmp -s fast.err plain.err; then
        fail "$name: the fast form gives status $fast_status, the straightforward one $plain_status"
        diff fast.out plain.out >&2
        diff fast.err plain.err >&2
    fi
}

(
    cd examples || exit 1
    for source in *.sl; do
        if grep -q '^#' "$source"; then
            KELVACPP=cpp "$kelvac" "$source" >/dev/null 2>&1
        else
            "$kelvac" "$source" >/dev/null 2>&1
        fi || echo "FAIL: $source does not compile" >&2
    done
)
for object in examples/*.kvo; do
    both_forms "$object" "$object"
    "$kvorender" "$object" -o fast.png --size 48x40 --threads 2 2>/dev/null
    fast_status=$?
    KELVAC_MACHINE=straightforward "$kvorender" "$object" -o plain.png --size 48x40 --threads 2 2>/dev/null
    plain_status=$?
    if [ "$fast_status" -ne "$plain_status" ] || ! cmp -s fast.png plain.png; then
        fail "$object: the previews of the two forms differ (status $fast_status against $plain_status)"
    fi
done

for case_file in semantic/*.sl; do
    name=${case_file%.sl}
    options=$(sed -n 's|^// compile: ||p' "$case_file")
    # shellcheck disable=SC2086
    if ! (cd semantic && "$kelvac" $options "$(basename "$case_file")" >/dev/null 2>&1); then
        fail "$case_file does not compile"
        continue
    fi
    args=$(sed -n 's|^// run: ||p' "$case_file" | tr '\n' ' ')
    # shellcheck disable=SC2086
    both_forms "$case_file" "$name.kvo" $args
done

cd generated || exit 1
for seed in $(seq 1 "$count"); do
    "$shadergen" "$seed" >"g$seed.sl"
    "$kelvac" "g$seed.sl" >/dev/null 2>&1 || fail "seed $seed does not compile"
done
cd .. || exit 1
"$forms" examples/*.kvo semantic/*.kvo generated/*.kvo || failed=1
exit "$failed"
