#!/usr/bin/env bash
# The line table from kelvac to the fault report. Every example compiles to the same object with
# and without KELVAC_LINES=1 (the table beside it); a whole table worked out by hand; kvorun and
# kvorender name the file, line and column of a fault in the shader body, in inlined helper code,
# in a header reached through #include with the real cpp, and where the step limit stops; a
# missing or stale table leaves the message as it was; a failed compile removes the table.
#
# usage: faults.sh KELVAC KVORUN KVORENDER EXAMPLES_DIR
set -u
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
need_args 4 "KELVAC KVORUN KVORENDER EXAMPLES_DIR" "$@"
kelvac=$(abs "$1") kvorun=$(abs "$2") kvorender=$(abs "$3")
fixtures=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
enter_scratch "$4"

# expect WHAT FILE: FILE holds exactly what standard input says.
expect() {
    local what=$1 file=$2
    if ! diff <(cat) "$file" >diff.txt; then
        fail "$what (< expected, > actual):"
        cat diff.txt >&2
    fi
}

for source in *.sl; do
    name=${source%.sl}
    pp=()
    grep -q '^#' "$source" && pp=(KELVACPP=cpp)
    env ${pp[@]+"${pp[@]}"} "$kelvac" -oplain.kvo "$source" >plain.out 2>&1 || fail "$source does not compile"
    env ${pp[@]+"${pp[@]}"} KELVAC_LINES=1 "$kelvac" -o"$name.kvo" "$source" >lines.out 2>&1 ||
        fail "$source does not compile with KELVAC_LINES=1"
    cmp -s plain.kvo "$name.kvo" || fail "$source: KELVAC_LINES=1 changed the object"
    cmp -s <(sed "s/$name.kvo/plain.kvo/" lines.out) plain.out || fail "$source: KELVAC_LINES=1 changed the messages"
    [ -s "$name.kvo.lines" ] || fail "$source: no line table"
    [ -e plain.kvo.lines ] && fail "$source: a table without KELVAC_LINES=1"
done
rm -f ./*.kvo ./*.kvo.lines

cp -R "$fixtures/." .
for name in body inlined endless; do
    KELVAC_LINES=1 "$kelvac" "$name.sl" >/dev/null || fail "$name.sl does not compile"
done
KELVAC_LINES=1 KELVACPP=cpp "$kelvac" header.sl >/dev/null || fail "header.sl does not compile"

# endless.sl's code: endinit (1 byte); x = 0 as push, assign (6); the test x < 1 as push, push,
# ge (9); Ci += 1 as push, cf2t, addeq3 (7); the jump back (3); end. The jump belongs to the loop.
sed 's/"directory": "[^"]*"/"directory": "DIR"/; s/"fingerprint": "[0-9a-f]*"/"fingerprint": "HASH"/' \
    endless.kvo.lines >table.txt
expect "endless.kvo.lines" table.txt <<'TABLE'
{"version": 1, "object": "endless.kvo", "fingerprint": "HASH", "directory": "DIR", "entries": [
{"position":0,"kind":"none"},
{"position":1,"kind":"statement","file":"endless.sl","line":4,"column":5},
{"position":7,"kind":"statement","file":"endless.sl","line":5,"column":5},
{"position":16,"kind":"statement","file":"endless.sl","line":6,"column":9},
{"position":23,"kind":"statement","file":"endless.sl","line":5,"column":5},
{"position":26,"kind":"none"}
]}
TABLE

# A fault in the body, at the first token of the indexed access (a tab is one column).
"$kvorun" body.kvo >/dev/null 2>err.txt
expect "body fault" err.txt <<'REPORT'
body.sl:7:10: run-time fault: index 4 is outside the array of 4 elements
	x = 1 + a[k + 3];
	        ^
REPORT

# In pick, inlined into twice (whose call starts on line 11), inlined into the body on line 17.
"$kvorun" inlined.kvo >/dev/null 2>err.txt
expect "inlined fault" err.txt <<'REPORT'
inlined.sl:5:12: run-time fault: index 5 is outside the array of 3 elements
    return t[i] * 2;
           ^
    inlined from inlined.sl:11
    inlined from inlined.sl:17
REPORT

# In the header, as cpp's line markers name it; the macro BAD_INDEX is 7.
"$kvorun" header.kvo >/dev/null 2>err.txt
expect "header fault" err.txt <<'REPORT'
include/faults.h:7:15: run-time fault: index 7 is outside the array of 2 elements
    float v = e[n];
              ^
    inlined from header.sl:6
REPORT

# The step limit: endinit and x = 0 take 3 steps, a turn of the loop 7 (test 3, body 3, jump 1).
# 13 steps stop at the body's first instruction, 16 at the jump back, which is the loop's.
for case in "13|6:9|        Ci += 1;|        ^" "16|5:5|    while (x < 1) {|    ^"; do
    IFS='|' read -r steps place line caret <<<"$case"
    "$kvorun" endless.kvo --steps "$steps" >/dev/null 2>err.txt
    printf 'endless.sl:%s: run-time fault: the step limit of %s instructions is reached\n%s\n%s\n' \
        "$place" "$steps" "$line" "$caret" | expect "step limit $steps" err.txt
done

# kvorender: every hit faults; at 5x5 the sphere covers the 3x3 middle pixels, (1, 1) first.
"$kvorender" body.kvo -o body.png --size 5x5 2>err.txt
[ $? -eq 1 ] || fail "kvorender on body.kvo: status is not 1"
expect "kvorender report" err.txt <<'REPORT'
kvorender: body.kvo: run-time fault at 9 pixels (magenta in the image), the first:
body.sl:7:10: run-time fault: index 4 is outside the array of 4 elements
	x = 1 + a[k + 3];
	        ^
kvorender: the first is pixel (1, 1): s = 0.372587, t = 0.782815, P = (-0.452601, 0.77612, -0.439078)
kvorender: reproduce it with: kvorun body.kvo --pixel 1,1 --size=5x5
REPORT
"$kvorun" body.kvo --pixel 1,1 --size=5x5 >/dev/null 2>err.txt
[ "$(head -n 1 err.txt)" = "body.sl:7:10: run-time fault: index 4 is outside the array of 4 elements" ] ||
    fail "the reproducing command: $(cat err.txt)"

# From another folder the file is named with the folder kelvac ran in.
here=$(pwd)
(cd / && "$kvorun" "$here/body.kvo" >/dev/null 2>"$here/err.txt")
[ "$(head -n 1 err.txt)" = "$here/body.sl:7:10: run-time fault: index 4 is outside the array of 4 elements" ] ||
    fail "kvorun from another folder: $(cat err.txt)"

# Without a table, today's message; a table of another compile is not believed. body.sl's code:
# k = 1 and endinit (7 bytes), a's four elements as push, assign (24), x = 0 (6), the test k > 0
# as push, push, le (9); then push 1, push k, push 3, add, arr: the access of a stands at 57.
mv body.kvo.lines saved.lines
"$kvorun" body.kvo >/dev/null 2>err.txt
expect "no table" err.txt <<'REPORT'
kvorun: body.kvo: run-time fault at position 57 (push): index 4 is outside the array of 4 elements
REPORT
sed 's/a\[k + 3\]/a[k + 2] + a[k + 3]/' body.sl >body2.sl && mv body2.sl body.sl
"$kelvac" body.sl >/dev/null
# Now 1 + a[k + 2] (push 1, push k, push 2, add, arr, push a, add: 49 to 61) comes first: 69.
mv saved.lines body.kvo.lines
"$kvorun" body.kvo >/dev/null 2>err.txt
expect "stale table" err.txt <<'REPORT'
kvorun: body.kvo.lines: the line table belongs to another compile of the object; faults are named by code position
kvorun: body.kvo: run-time fault at position 69 (push): index 4 is outside the array of 4 elements
REPORT

# A failed compile removes the table with the object; an object that is no regular file gets none.
echo 'surface body() { Ci = ; }' >body.sl
KELVAC_LINES=1 "$kelvac" body.sl >/dev/null 2>&1 && fail "a broken shader compiled"
[ -e body.kvo ] || [ -e body.kvo.lines ] && fail "a failed compile left body.kvo or body.kvo.lines"
mkfifo pipe.kvo
cat pipe.kvo >/dev/null &
KELVAC_LINES=1 "$kelvac" -opipe.kvo endless.sl >/dev/null || fail "compiling into a FIFO"
wait
[ -e pipe.kvo.lines ] && fail "a table beside a FIFO"
KELVAC_LINES=yes "$kelvac" endless.sl >/dev/null 2>err.txt && fail "KELVAC_LINES=yes was taken"
grep -q 'unknown KELVAC_LINES value yes (use 1 or 0)' err.txt || fail "KELVAC_LINES=yes: $(cat err.txt)"
exit "$failed"
