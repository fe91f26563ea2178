#!/usr/bin/env bash
# Compares the grammar's rules, as bison's report numbers them, with the expected list.
# usage: check_rules.sh gram.output expected-rules.txt
set -u
report=$1
expected=$2
actual=$(awk '
    /^Grammar/ { in_grammar = 1; next }
    /^Terminals/ { in_grammar = 0 }
    in_grammar && /^ *[0-9]+ / {
        n = $1
        if ($2 ~ /:$/) lhs = $2
        $1 = ""; $2 = ""
        rhs = $0
        sub(/^ +/, "", rhs)
        if (rhs == "ε" || rhs == "%empty") rhs = "(empty)"
        name = lhs
        gsub(/\$@/, "@", name)
        gsub(/\$@/, "@", rhs)
        if (n > 0) print n " " name " " rhs
    }' "$report")
if ! diff <(printf '%s\n' "$actual") "$expected"; then
    echo "the grammar's rules differ from $expected (< generated, > expected)" >&2
    exit 1
fi
