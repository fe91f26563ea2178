#!/usr/bin/env bash
# kvorun's command line: each row gives the arguments after the object file of a small shader,
# the status and a text that standard error (status 1 and 2) or standard output (status 0) must
# contain. The shader has the parameters k (float), c (color), arr (float[2]) and name (string).
#
# usage: kvorun_cli.sh KELVAC KVORUN
set -u
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
need_args 2 "KELVAC KVORUN" "$@"
kelvac=$1 kvorun=$2
enter_scratch
cat >s.sl <<'SHADER'
surface s(float k = 1; color c = 0; float arr[2] = {0, 0}; string name = "a")
{
    Ci = c * k + arr[1];
}
SHADER
"$kelvac" s.sl >/dev/null 2>&1 || { echo "FAIL: the shader does not compile" >&2; exit 1; }

# Runs kvorun on OBJECT with the arguments of each row of the table on standard input: the
# status, and the text in the stream (standard output for status 0, else standard error); with
# MATCH x the text is a whole line of it.
run_table() {
    local object=$1 match=$2 args status text got stream
    while IFS='|' read -r args status text; do
        args=$(echo "$args" | sed 's/^ *//; s/ *$//')
        status=$(echo "$status" | xargs)
        text=$(echo "$text" | sed 's/^ *//; s/ *$//')
        [ -n "$status" ] || continue
        # shellcheck disable=SC2086
        "$kvorun" "$object" $args >out.txt 2>err.txt
        got=$?
        stream=err.txt
        [ "$status" -eq 0 ] && stream=out.txt
        if [ "$got" -ne "$status" ] || ! grep -q"$match"F -- "$text" "$stream"; then
            fail "kvorun $object $args: status $got (expected $status), $stream:"
            cat "$stream" >&2
        fi
    done
}

# A number too small for a float is the float nearest it: 1e-40 is the subnormal 71362 x 2^-149
# = 9.99995e-41, 1e-50 is 0 (with its sign); one too large is no number, nor is "+-5".
run_table s.kvo '' <<'TABLE'
--param k=2 --param c=1,2,3                 | 0 | Ci = (2, 4, 6)
--param=k=2 --set=Cs=0.5                    | 0 | k = 2
--param arr=0,5 --param c=1                 | 0 | Ci = (6, 6, 6)
--param name=two words                      | 2 | one object file at a time
--param nosuch=1                            | 2 | kvorun: the shader has no parameter nosuch
--set k=1                                   | 2 | kvorun: k is not a built-in variable
--param k=abc                               | 2 | kvorun: k: "abc" is not a number
--param k=1,2                               | 2 | kvorun: k takes 1 number, the value gives 2
--param c=1,2                               | 2 | kvorun: c takes 3 numbers, the value gives 2
--param arr=1                               | 2 | kvorun: arr takes 2 numbers, the value gives 1
--param k=1.5e                              | 2 | "1.5e" is not a number
--param k=+5                                | 0 | k = 5
--param k=1e-40                             | 0 | k = 9.99995e-41
--param k=1e-50                             | 0 | k = 0
--param k=-1e-50                            | 0 | k = -0
--param k=1e50                              | 2 | kvorun: k: "1e50" is not a number
--param k=+-5                               | 2 | kvorun: k: "+-5" is not a number
--param k                                   | 2 | --param needs NAME=VALUE, not "k"
--param                                     | 2 | --param needs NAME=VALUE
--bogus                                     | 2 | kvorun: unknown option --bogus
--steps 0                                   | 2 | --steps needs a positive number of instructions
--steps 3                                   | 1 | the step limit of 3 instructions is reached
--steps 99999999999999999999                | 2 | kvorun: --steps needs a positive number of instructions up to 9223372036854775807, not "99999999999999999999"
--steps 9223372036854775807                 | 0 | Ci = (0, 0, 0)
TABLE

# A rig file lights the default point as it lights a pixel: one distant light of 0.8 along
# (1, 0, 1) meets N = (0, 0, -1) at N.L = 0.7071, so diffuse(N) is 0.565685.
cat >d.sl <<'SHADER'
surface d() { Ci = diffuse(N); }
SHADER
"$kelvac" d.sl >/dev/null 2>&1 || fail "d.sl does not compile"
printf '{"lights": [{"kind": "distant", "direction": [1, 0, 1], "intensity": 0.8}]}\n' >rig.json
printf '{"lights": [{"kind": "spot", "position": [0, 0, 0], "direction": [0, 0, 1]}]}\n' >nocone.json
# An empty rig padded with blanks to the 1 MB bound is read (no light: diffuse is 0); one byte
# more is refused, and so is an endless file.
{ printf '{"lights": []}'; head -c $((1048576 - 14)) /dev/zero | tr '\0' ' '; } >edge.json
{ cat edge.json; printf ' '; } >big.json
run_table d.kvo x <<'TABLE'
                                  | 0 | Ci = (0.674012, 0.674012, 0.674012)
--lights rig.json                 | 0 | Ci = (0.565685, 0.565685, 0.565685)
--lights=rig.json                 | 0 | Ci = (0.565685, 0.565685, 0.565685)
--lights nocone.json              | 2 | kvorun: --lights nocone.json: light 1: a spot light needs "cone"
--lights missing.json             | 2 | kvorun: --lights missing.json: cannot read the file
--lights edge.json                | 0 | Ci = (0, 0, 0)
--lights big.json                 | 2 | kvorun: --lights big.json: the file is larger than 1048576 bytes
--lights /dev/zero                | 2 | kvorun: --lights /dev/zero: the file is larger than 1048576 bytes
--orbit 90,0                      | 2 | kvorun: --orbit describes the preview's scene: give --pixel X,Y with it
--pixel 16,16 --size 33x33 --aa 0 | 2 | kvorun: --aa needs a number of samples along a side from 1 to 16, not "0"
TABLE

"$kvorun" >/dev/null 2>err.txt
[ $? -eq 2 ] && grep -q '^usage: kvorun FILE.kvo' err.txt || fail "kvorun without a file"
"$kvorun" missing.kvo >/dev/null 2>err.txt
[ $? -eq 2 ] && grep -qx 'kvorun: missing.kvo: cannot read the file' err.txt ||
    fail "kvorun on a missing file"
exit "$failed"
