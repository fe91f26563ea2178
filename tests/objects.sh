#!/usr/bin/env bash
# The tools that read object files (kvocheck, kvoinfo, kvorun, kvorender) on hand-made damaged
# files, on what the fuzzing of the tools found, and with an output that cannot be written:
# - each line of objects/objects.cases: a tool on a file ends with its status and its output (both
#   streams) holds the text;
# - objects/NAME.json: kvoinfo --json NAME.kvo writes exactly that;
# - every object file in objects/, objects/found/ and machine/bad/ that kvocheck refuses is refused by
#   every tool in every mode (kvoinfo 1, kvorun and kvorender 2), and no tool dies of a signal;
# - a report that cannot be written (/dev/full) is status 2 with a message, in every mode.
#
# usage: objects.sh KVOCHECK KVOINFO KVORUN KVORENDER
set -u
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_args 4 "KVOCHECK KVOINFO KVORUN KVORENDER" "$@"
kvocheck=$(abs "$1") kvoinfo=$(abs "$2") kvorun=$(abs "$3") kvorender=$(abs "$4")
here=$(cd "$(dirname "$0")" && pwd)
enter_scratch

# run TOOL ARGS... FILE: the tool by its name, kvorender on a 4x4 image into the scratch folder.
run() {
    local tool=$1
    shift
    case $tool in
        kvocheck) "$kvocheck" "$@" ;;
        kvoinfo) "$kvoinfo" "$@" ;;
        kvorun) "$kvorun" "$@" --steps 100000 ;;
        kvorender) "$kvorender" "$@" -o "$scratch/out.png" --size 4x4 --threads 2 ;;
    esac
}

while IFS='|' read -r file command status text; do
    file=$(echo "$file" | sed 's/^ *//; s/ *$//')
    command=$(echo "$command" | sed 's/^ *//; s/ *$//')
    status=$(echo "$status" | sed 's/^ *//; s/ *$//')
    text=$(echo "$text" | sed 's/^ *//; s/ *$//')
    case $file in '' | '#'*) continue ;; esac
    read -r -a words <<<"$command"
    (cd "$here/objects" && run "${words[@]}" "$file" >"$scratch/out" 2>&1)
    got=$?
    [ "$got" -eq "$status" ] || fail "$command $file: status $got, expected $status ($(head -c 300 "$scratch/out"))"
    grep -qF -- "$text" "$scratch/out" || fail "$command $file: the output lacks: $text ($(head -c 300 "$scratch/out"))"
done <"$here/objects/objects.cases"

for want in "$here"/objects/*.json; do
    name=$(basename "$want" .json)
    (cd "$here/objects" && "$kvoinfo" --json "$name.kvo" >"$scratch/out.json")
    diff "$want" "$scratch/out.json" >"$scratch/diff" || fail "kvoinfo --json $name.kvo (< expected, > actual): $(cat "$scratch/diff")"
done

for file in "$here"/objects/*.kvo "$here"/objects/found/*.kvo "$here"/machine/bad/*.kvo; do
    [ -e "$file" ] || continue
    name=${file#"$here"/}
    "$kvocheck" "$file" >"$scratch/out" 2>&1
    refused=$?
    [ "$refused" -le 1 ] || fail "kvocheck $name: status $refused"
    for command in "kvoinfo" "kvoinfo -p" "kvoinfo -d -c" "kvoinfo --json" "kvorun" "kvorender"; do
        read -r -a words <<<"$command"
        run "${words[@]}" "$file" >"$scratch/out" 2>&1
        got=$?
        if [ "$got" -ge 128 ]; then
            fail "$command $name: died with status $got"
        elif [ "$refused" -eq 1 ]; then
            case $command in kvoinfo*) want=1 ;; *) want=2 ;; esac
            [ "$got" -eq "$want" ] || fail "$command $name: status $got on a file kvocheck refuses, expected $want"
        fi
    done
done

for command in "kvocheck" "kvoinfo" "kvoinfo -p" "kvoinfo -d -c" "kvoinfo --json"; do
    read -r -a words <<<"$command"
    (cd "$here/objects" && run "${words[@]}" latin1.kvo >/dev/full 2>"$scratch/err")
    got=$?
    [ "$got" -eq 2 ] || fail "$command latin1.kvo >/dev/full: status $got, expected 2"
    grep -q "cannot write the report: No space left on device" "$scratch/err" ||
        fail "$command latin1.kvo >/dev/full: no message ($(cat "$scratch/err"))"
done
exit "$failed"
