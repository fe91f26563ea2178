#!/usr/bin/env bash
# Colours the sample shader with the real EDITOR (vim or nvim), run headless with the files of
# editors/vim, and checks the file type that *.sl gets, the comment setting, the syntax group
# at each position of positions.txt, and the group of every word of keywords.txt.
#
# usage: vim.sh EDITOR SOURCE_DIR WORK_DIR
set -u
editor=$1
source=$(cd "$2" && pwd)
work=$3
command -v "$editor" >/dev/null 2>&1 || { echo "$editor is not installed"; exit 77; }
here=$source/tests/editors
rm -rf "$work"
mkdir -p "$work"
result=$work/result.txt

# A copy keeps the editor from writing a swap file beside the sample in the source tree.
cp "$here/sample.sl" "$work/sample.sl"
vim_let() { printf 'let g:%s = "%s"' "$1" "$2"; }
case $editor in
nvim) run=(nvim --headless -u NONE -i NONE -n) ;;
*) run=("$editor" -N -u NONE -i NONE -n -es) ;;
esac
HOME=$work timeout 60 "${run[@]}" \
    --cmd "$(vim_let kelvac_rtp "$source/editors/vim")" --cmd "$(vim_let sample "$work/sample.sl")" \
    --cmd "$(vim_let positions "$here/positions.txt")" --cmd "$(vim_let keywords "$here/keywords.txt")" \
    --cmd "$(vim_let result "$result")" -S "$here/query.vim" </dev/null >"$work/editor.log" 2>&1
[ -s "$result" ] || { cat "$work/editor.log"; echo "FAIL ($editor): no result written"; exit 1; }

failed=0
fail() { echo "FAIL ($editor): $*"; failed=1; }
expect() {
    local key=$1 want=$2 got
    got=$(grep -m1 "^$key " "$result")
    [ "$got" = "$key $want" ] || fail "expected '$key $want', got '${got:-nothing}'"
}

expect filetype kelvac
expect commentstring "// %s"

while read -r line col text group scope; do
    case $line in '#'* | '') continue ;; esac
    # The table names the text at its position, so a mistaken column shows here.
    at=$(sed -n "${line}p" "$here/sample.sl" | cut -c"$col"-)
    [ "${at#"$text"}" != "$at" ] || fail "positions.txt: '$text' is not at $line:$col"
    [ "$group" = - ] && group=
    expect "at $line $col" "$group"
done <"$here/positions.txt"

declare -A group_of=(
    [conditional]=kelvacConditional [repeat]=kelvacRepeat [statement]=kelvacStatement
    [type]=kelvacType [modifier]=kelvacStorageClass [shader]=kelvacShaderType
    [constant]=kelvacConstant [function]=kelvacFunction [variable]=kelvacBuiltinVariable)
while read -r category words; do
    case $category in '#'* | '') continue ;; esac
    for word in $words; do
        expect "word $word" "${group_of[$category]}"
    done
done <"$here/keywords.txt"
exit $failed
