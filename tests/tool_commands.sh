#!/usr/bin/env bash
# What the tools beside the compiler share: --version prints "NAME VERSION", -h and --help the
# usage on standard output, each with status 0 and nothing on standard error; and a shader source
# given in place of an object file gets one line saying so, with the status the tool documents
# for a file it cannot use, while kvocheck goes on with its other files. What cannot be written
# to standard output is status 2 with a message. kvorun and kvorender name every option they
# take in their --help and their manual page.
#
# usage: tool_commands.sh KELVAC VERSION KVOINFO KVOCHECK KVORUN KVORENDER KELVAC-LSP DOCS KELVAC-STUDIO
set -u
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_args 9 "KELVAC VERSION KVOINFO KVOCHECK KVORUN KVORENDER KELVAC-LSP DOCS KELVAC-STUDIO" "$@"
kelvac=$(abs "$1") version=$2 docs=$(abs "$8")
declare -A tool=([kvoinfo]=$(abs "$3") [kvocheck]=$(abs "$4") [kvorun]=$(abs "$5") [kvorender]=$(abs "$6")
    [kelvac-lsp]=$(abs "$7") [kelvac-studio]=$(abs "$9"))
enter_scratch

# check WHAT STATUS STDOUT STDERR COMMAND...: the command's status and both streams, exactly.
check() {
    local what=$1 status=$2 out=$3 err=$4
    shift 4
    "$@" >out.txt 2>err.txt
    local got=$?
    [ "$got" -eq "$status" ] || fail "$what: status $got, expected $status"
    [ "$(cat out.txt)" = "$out" ] || fail "$what: standard output is \"$(cat out.txt)\", expected \"$out\""
    [ "$(cat err.txt)" = "$err" ] || fail "$what: standard error is \"$(cat err.txt)\", expected \"$err\""
}

full="cannot write the report: No space left on device"
for name in kvoinfo kvocheck kvorun kvorender kelvac-lsp kelvac-studio; do
    check "$name --version" 0 "$name $version" "" "${tool[$name]}" --version
    for asked in --version --help; do
        "${tool[$name]}" $asked >/dev/full 2>err.txt
        [ $? -eq 2 ] && [ "$(cat err.txt)" = "$name: $full" ] || fail "$name $asked >/dev/full: $(cat err.txt)"
    done
    for help in -h --help; do
        "${tool[$name]}" $help >out.txt 2>err.txt
        status=$?
        [ $status -eq 0 ] || fail "$name $help: status $status"
        [ -s err.txt ] && fail "$name $help: wrote to standard error: $(cat err.txt)"
        head -n 1 out.txt | grep -q "^usage: $name " || fail "$name $help: no usage line: $(head -n 1 out.txt)"
        grep -q -- "--version" out.txt || fail "$name $help: the usage does not name --version"
    done
    # The usage of a usage error is the same text, on standard error.
    "${tool[$name]}" --no-such-option >/dev/null 2>err.txt
    [ $? -eq 2 ] || fail "$name --no-such-option: status is not 2"
    "${tool[$name]}" --help >out.txt
    [ "$(tail -n +2 err.txt)" = "$(cat out.txt)" ] ||
        fail "$name: the usage of a usage error differs from --help's: $(cat err.txt)"
    [ "$(head -n 1 err.txt)" = "$name: unknown option --no-such-option" ] ||
        fail "$name --no-such-option: $(head -n 1 err.txt)"
done

cat >shader.sl <<'SL'
surface shader(float Kd = 1) { Ci = Cs * Kd; }
SL
"$kelvac" shader.sl >/dev/null 2>&1 || fail "shader.sl does not compile"
# A header that holds only preprocessor lines is a source too; an object file whose strings hold
# the words of a source is none.
printf '#ifndef COMMON_H\n#define COMMON_H 1\n#endif\n' >common.h
cat >words.sl <<'SL'
surface words() { printf("surface iso_function\n#include <x.h>\n"); }
SL
"$kelvac" words.sl >/dev/null 2>&1 || fail "words.sl does not compile"
mv words.kvo words_surface.kvo
src="looks like a shader source; compile it with kelvac first"

check "kvoinfo on a source" 1 "" "kvoinfo: shader.sl $src" "${tool[kvoinfo]}" shader.sl
check "kvoinfo -p on a header" 1 "" "kvoinfo: common.h $src" "${tool[kvoinfo]}" -p common.h
check "kvorun on a source" 2 "" "kvorun: shader.sl $src" "${tool[kvorun]}" shader.sl
check "kvorender on a source" 2 "" "kvorender: shader.sl $src" "${tool[kvorender]}" shader.sl -o out.png
[ -e out.png ] && fail "kvorender on a source wrote an image"
"${tool[kvorun]}" shader.kvo >/dev/full 2>err.txt
[ $? -eq 2 ] && [ "$(cat err.txt)" = "kvorun: $full" ] || fail "kvorun shader.kvo >/dev/full: $(cat err.txt)"
check "kvocheck on sources and objects" 1 "shader.sl $src
shader.kvo: ok
common.h $src
words_surface.kvo: ok" "" "${tool[kvocheck]}" shader.sl shader.kvo common.h words_surface.kvo
# A file that cannot be read is named alike by every tool, with the status of a file it cannot use.
check "kvoinfo on a missing file" 1 "" "kvoinfo: missing.kvo: cannot read the file" "${tool[kvoinfo]}" missing.kvo
check "kvocheck on a missing file" 1 "missing.kvo: cannot read the file" "" "${tool[kvocheck]}" missing.kvo
check "kvorun on a missing file" 2 "" "kvorun: missing.kvo: cannot read the file" "${tool[kvorun]}" missing.kvo
check "kvorender on a missing file" 2 "" "kvorender: missing.kvo: cannot read the file" \
    "${tool[kvorender]}" missing.kvo -o out.png
# After "--" an argument that looks like an option is a file.
cp shader.kvo ./-x.kvo
check "kvocheck -- -x.kvo" 0 "-x.kvo: ok" "" "${tool[kvocheck]}" -- -x.kvo

# kelvac-lsp: a bad value is one line naming the option, status 2; a file is a usage error.
check "kelvac-lsp --timeout 0" 2 "" 'kelvac-lsp: --timeout needs a number of seconds from 1 to 2147483647, not "0"' \
    "${tool[kelvac-lsp]}" --timeout 0
check "kelvac-lsp --debounce 60001" 2 "" \
    'kelvac-lsp: --debounce needs a number of milliseconds from 0 to 60000, not "60001"' \
    "${tool[kelvac-lsp]}" --debounce=60001
"${tool[kelvac-lsp]}" x.sl </dev/null >/dev/null 2>err.txt
[ $? -eq 2 ] && [ "$(head -n 1 err.txt)" = "kelvac-lsp: takes no file: x.sl" ] || fail "kelvac-lsp x.sl: $(cat err.txt)"
# kelvac-studio: the same for its port (checked before it serves anything).
check "kelvac-studio --port 65536" 2 "" 'kelvac-studio: --port needs a port number from 1 to 65535, not "65536"' \
    "${tool[kelvac-studio]}" --no-browser --port 65536

# Each option kvorun and kvorender take (a value each tool accepts) is named in the tool's
# --help and manual page. An option a tool does not take fails with "unknown option".
declare -A takes=(
    [kvorun]="--param=Kd=1 --set=Cs=1 --steps=5 --print=Kd --lights=rig.json --pixel=0,0 --size=1x1
        --scene=plane --aa=1 --orbit=0,0 --distance=3 --fov=40 --up=z --time=1 --background=black
        --pixel-steps=100 --show=Ci --range=0:1"
    [kvorender]="--param=Kd=1 --set=Cs=1 --size=1x1 --scene=plane --aa=1 --orbit=0,0 --distance=3
        --fov=40 --up=z --time=1 --background=black --lights=rig.json --pixel-steps=100 --threads=1
        --show=Ci --range=0:1 --float=taken.pfm")
echo '{"lights": []}' >rig.json
for name in kvorun kvorender; do
    "${tool[$name]}" --help >help.txt
    sed 's/\\-/-/g' "$docs/$name.1" >man.txt
    run=("${tool[$name]}" shader.kvo)
    [ "$name" = kvorender ] && run+=(-o taken.png)
    for option in ${takes[$name]}; do
        option_name=${option%%=*}
        # kvorun's scene options need --pixel; --pixel itself goes with them.
        extra=()
        [ "$name" = kvorun ] && [ "$option_name" != --pixel ] && extra=(--pixel=0,0 --size=1x1 --scene=plane)
        "${run[@]}" "$option" "${extra[@]}" >/dev/null 2>err.txt
        grep -q "unknown option" err.txt && fail "$name does not take $option: $(cat err.txt)"
        for doc in help.txt man.txt; do
            grep -Eq -- "$option_name([^a-z-]|\$)" $doc || fail "$name: $doc does not name $option_name"
        done
    done
done
exit "$failed"
