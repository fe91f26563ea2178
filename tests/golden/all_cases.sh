#!/usr/bin/env bash
# Runs every case of every case table once more with KELVAC_LINES=1 (run_case.sh's lines mode):
# the object, the messages and the status stay exactly what the case expects.
#
# usage: all_cases.sh KELVAC GOLDEN_DIR
set -u
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
need_args 2 "KELVAC GOLDEN_DIR" "$@"
kelvac=$1 golden=$(cd "$2" && pwd)
for table_file in "$golden"/*/*.cases; do
    table=$(basename "$table_file" .cases)
    for name in $(grep -oE '^[A-Za-z0-9_.-]+ *\|' "$table_file" | tr -d ' |'); do
        KELVAC_CASE_LINES=1 bash "$golden/run_case.sh" "$kelvac" "$(dirname "$table_file")" "$table" "$name" ||
            fail "$table.$name with KELVAC_LINES=1"
    done
done
exit "$failed"
