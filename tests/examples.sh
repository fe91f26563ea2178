#!/usr/bin/env bash
# Compiles every example shader (EXAMPLES_DIR/*.sl) in a scratch copy of the examples folder,
# with warnings on: each compile must end with status 0, print no diagnostic line and leave
# a non-empty object file. A source with a line that starts with "#" needs the C preprocessor
# and is compiled with KELVACPP=cpp. When KVOCHECK is given and exists, it must accept all
# the object files.
#
# usage: examples.sh KELVAC EXAMPLES_DIR [KVOCHECK]
set -u

if [ $# -lt 2 ]; then
    echo "usage: $0 KELVAC EXAMPLES_DIR [KVOCHECK]" >&2
    exit 2
fi
kelvac=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
examples=$(cd "$2" && pwd)
kvocheck=${3:-}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/work" "$scratch/tmp"
# The copy keeps the folders next to the sources, so that an #include finds its header.
cp -R "$examples/." "$scratch/work/"
cd "$scratch/work" || exit 1

failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

objects=()
count=0
for source in *.sl; do
    [ -f "$source" ] || continue
    count=$((count + 1))
    name=${source%.sl}
    preprocessor=()
    if grep -q '^#' "$source"; then
        preprocessor=(KELVACPP=cpp)
    fi
    env -u KELVACPP -u KELVACPP_PARAM TMPDIR="$scratch/tmp" LC_ALL=C ${preprocessor[@]+"${preprocessor[@]}"} \
        "$kelvac" -w "$source" >"$scratch/stdout" 2>"$scratch/stderr"
    status=$?
    if [ $status -ne 0 ]; then
        fail "$source: exit status $status"
        cat "$scratch/stderr" >&2
        continue
    fi
    if grep -q '^<[EW]>' "$scratch/stderr"; then
        fail "$source: the compiler reported:"
        grep '^<[EW]>' "$scratch/stderr" >&2
    fi
    if [ -s "$scratch/stdout" ]; then
        fail "$source: the compiler wrote to the standard output"
    fi
    if [ ! -s "$name.kvo" ]; then
        fail "$source: no object file $name.kvo"
        continue
    fi
    objects+=("$name.kvo")
done

if [ $count -eq 0 ]; then
    fail "no example shaders in $examples"
fi

if [ -n "$kvocheck" ] && [ -x "$kvocheck" ] && [ ${#objects[@]} -gt 0 ]; then
    if ! "$kvocheck" "${objects[@]}" >"$scratch/check" 2>&1; then
        fail "kvocheck rejected an object file:"
        cat "$scratch/check" >&2
    fi
fi

exit $failed
