#!/usr/bin/env bash
# Runs one whole-compile case of a case table in a fresh scratch folder and compares what the
# compiler did with what the case expects: the standard error text (NAME.err), the exit
# status, and the object file (NAME.kvo) or its absence. It also checks that no file the
# run did not own was changed or left behind, and that nothing went to the standard output.
#
# usage: run_case.sh KELVAC CASE_DIR TABLE NAME
#
# CASE_DIR is the table's own folder, tests/golden/TABLE, which holds TABLE.cases and the
# files of its cases. A line of the table is: name | source | setup | environment | arguments | status | object
#   source       the name NAME.sl is copied to in the scratch folder, or "-"
#   setup        shell commands run in the scratch folder before the compile, or empty
#   environment  assignments for the compile, such as KELVACPP=cpp, or empty
#   arguments    the command-line arguments, as shell words
#   object       the object file the compile leaves (compared with NAME.kvo), or "-" when it
#                changes no file, or "!" and a name: that file, which the setup may have
#                made, is absent afterwards (a failed compile removes an earlier object)
# With KELVAC_CASE_LINES=1 in its own environment, the compile runs with KELVAC_LINES=1 and must
# do exactly the same, and leave a line table (NAME.kvo.lines) only beside an object it wrote.
# In the environment and arguments, $FIXTURES names the folder of test fixtures. In NAME.err,
# @FIXTURES@ stands for that folder and @TMP@ for the compiler's private temporary folder.
set -u

kelvac=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
dir=$(cd "$2" && pwd)
table=$3
name=$4

line=$(grep -E "^$name *\|" "$dir/$table.cases" | head -n 1)
if [ -z "$line" ]; then
    echo "no case named $name in $dir/$table.cases" >&2
    exit 1
fi
IFS='|' read -r _ source setup environment arguments status object <<<"$line"
trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; s=${s%"${s##*[![:space:]]}"}; printf '%s' "$s"; }
source=$(trim "$source")
setup=$(trim "$setup")
environment=$(trim "$environment")
arguments=$(trim "$arguments")
status=$(trim "$status")
object=$(trim "$object")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/work" "$scratch/tmp"
export FIXTURES
FIXTURES=$(cd "$dir/../../fixtures" && pwd)

cd "$scratch/work" || exit 1
if [ "$source" != "-" ]; then
    cp "$dir/$name.sl" "$source"
fi
if [ -n "$setup" ]; then
    eval "$setup" || { echo "setup failed: $setup" >&2; exit 1; }
fi

lines_mode=${KELVAC_CASE_LINES:-0}
lines_env=
[ "$lines_mode" = 1 ] && lines_env=KELVAC_LINES=1
# Every file that exists before the compile must come out of it unchanged (a line table is
# checked on its own).
snapshot() { find . -type f ! -name '*.kvo.lines' -exec cksum {} + | sort; }
# The snapshot lines without the one of the named file ("CRC SIZE NAME").
without() { local l; while IFS= read -r l; do [ -z "$l" ] || [ "${l#* * }" = "$1" ] || printf '%s\n' "$l"; done; }
before=$(snapshot)

eval "env -u KELVACPP -u KELVACPP_PARAM TMPDIR=\"\$scratch/tmp\" LC_ALL=C $lines_env $environment \"\$kelvac\" $arguments" \
    >"$scratch/stdout" 2>"$scratch/stderr"
actual_status=$?

failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

if [ "$actual_status" != "$status" ]; then
    fail "exit status $actual_status, expected $status"
fi
if [ -s "$scratch/stdout" ]; then
    fail "the compiler wrote to the standard output:"
    cat "$scratch/stdout" >&2
fi

# The temporary folder's name is random; the fixtures' folder depends on the checkout.
stderr_text=$(cat "$scratch/stderr"; printf x)
stderr_text=${stderr_text%x}
stderr_text=${stderr_text//"$scratch/tmp/kelvac"??????/@TMP@}
stderr_text=${stderr_text//"$FIXTURES"/@FIXTURES@}
printf '%s' "$stderr_text" >"$scratch/stderr.normalised"
if ! cmp -s "$scratch/stderr.normalised" "$dir/$name.err"; then
    fail "standard error differs (< expected, > actual):"
    diff "$dir/$name.err" "$scratch/stderr.normalised" >&2
fi

if [ "$object" = "-" ]; then
    after_expected=$before
elif [ "${object#!}" != "$object" ]; then
    removed=${object#!}
    if [ -e "$removed" ] || [ -L "$removed" ]; then
        fail "$removed is still there"
    fi
    after_expected=$(printf '%s\n' "$before" | without "./$removed")
else
    if [ ! -f "$object" ]; then
        fail "no object file $object"
    elif ! cmp -s "$object" "$dir/$name.kvo"; then
        fail "object file $object differs (< expected, > actual):"
        diff "$dir/$name.kvo" "$object" >&2
        cmp "$dir/$name.kvo" "$object" >&2
    fi
    after_expected=$( (printf '%s\n' "$before" | without "./$object"
                       [ -f "$object" ] && cksum "./$object") | sort)
fi
after=$(snapshot)
if [ "$after" != "$after_expected" ]; then
    fail "files changed, created or removed beyond the object file (< expected, > actual):"
    diff <(printf '%s\n' "$after_expected") <(printf '%s\n' "$after") >&2
fi

if [ "$lines_mode" = 1 ]; then
    tables=$(find . -name '*.kvo.lines')
    if [ "$actual_status" = 0 ] && [ "$object" != "-" ] && [ "${object#!}" = "$object" ]; then
        [ -n "$tables" ] || fail "no line table beside the object"
    elif [ -n "$tables" ]; then
        fail "a line table without an object: $tables"
    fi
fi

leftover=$(find "$scratch/tmp" -mindepth 1)
if [ -n "$leftover" ]; then
    fail "temporary files left behind:"
    printf '%s\n' "$leftover" >&2
fi

exit $failed
