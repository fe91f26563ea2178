#!/usr/bin/env bash
# kvoinfo reads back the parameters and default values of every example shader and of the
# fixtures in tests/kvoinfo/, as written by hand in NAME.params; NAME.info holds a whole report
# with the disassembly and the check, NAME.json the report of --json. Compiled with
# KELVAC_LINES=1, NAME.table is the line table's part of the report and NAME.tablejson the
# "lines" member of --json, worked out from the code layout (folder shown as DIR).
# usage: kvoinfo.sh KELVAC KVOINFO EXAMPLES_DIR
set -u
kelvac=$1
kvoinfo=$2
examples=$(cd "$3" && pwd)
expected=$(cd "$(dirname "$0")/kvoinfo" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r "$examples"/. "$scratch/"
cp "$expected"/*.sl "$scratch/"
cd "$scratch" || exit 1

failed=0
for want in "$expected"/*.params "$expected"/*.info "$expected"/*.json; do
    name=$(basename "${want%.*}")
    # A source with preprocessor lines needs the preprocessor.
    if grep -q '^#' "$name.sl"; then
        KELVACPP=cpp "$kelvac" "$name.sl" >/dev/null 2>"$name.err"
    else
        env -u KELVACPP "$kelvac" "$name.sl" >/dev/null 2>"$name.err"
    fi || { echo "FAIL: $name.sl does not compile:"; cat "$name.err"; failed=1; continue; }
    case $want in
        *.params) "$kvoinfo" -p "$name.kvo" >"$name.out" ;;
        *.info) "$kvoinfo" -d -c "$name.kvo" >"$name.out" ;;
        *.json) "$kvoinfo" --json "$name.kvo" >"$name.out" ;;
    esac
    if ! diff "$want" "$name.out" >"$name.diff"; then
        echo "FAIL: kvoinfo on $name.kvo (< expected, > actual):"
        cat "$name.diff"
        failed=1
    fi
done
for want in "$expected"/*.table "$expected"/*.tablejson; do
    name=$(basename "${want%.*}")
    mkdir -p lines && cp "$name.sl" lines/ && cd lines || exit 1
    KELVAC_LINES=1 "$kelvac" "$name.sl" >/dev/null 2>&1 || { echo "FAIL: $name.sl does not compile"; failed=1; }
    case $want in
        *.table) "$kvoinfo" "$name.kvo" | sed -n '/^line table:/,$p' ;;
        *.tablejson) "$kvoinfo" --json "$name.kvo" | sed -n '/^  "lines": {/,$p' ;;
    esac | sed "s|$(pwd)|DIR|" >"$name.out"
    if ! diff "$want" "$name.out"; then
        echo "FAIL: kvoinfo on $name.kvo with its line table (< expected, > actual)"
        failed=1
    fi
    cd .. || exit 1
done
exit $failed
