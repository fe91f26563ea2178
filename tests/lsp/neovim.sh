#!/usr/bin/env bash
# Neovim's built-in client on kelvac-lsp: a broken shader shows its error at the right line and
# column, the fix clears it, and hover and symbols answer.
# usage: neovim.sh NVIM KELVAC_LSP KELVAC SOURCE_DIR
set -u
nvim=$1
server=$2
kelvac=$3
source_dir=$4
command -v "$nvim" >/dev/null 2>&1 || { echo "SKIP: no $nvim"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/shaders" "$work/home"

# Line 4 has the error: the ';' of line 3 is missing, found at Ci. Before Ci, "é" is two bytes
# and one UTF-16 unit, so the column makes the round trip through the protocol's units.
printf 'surface broken(float gain = 2)\n{\n    Oi = Os\n    /* \xc3\xa9 */ Ci = Cs * gain;\n    Ci = Ci * gain;\n}\n' \
    >"$work/shaders/broken.sl"

ftdetect=
if [ -f "$source_dir/editors/vim/ftdetect/kelvac.vim" ]; then
    ftdetect=$source_dir/editors/vim
fi
cat >"$work/expected" <<'END'
filetype kelvac
4:14-4:16 ERROR parse error: unexpected identifier 'Ci', expecting ';'
fixed: no diagnostics
hover ```kelvac | float gain = 2 | ``` |  | parameter of broken |  | At kvorun's default point: `gain = 2`
symbols broken,  gain
END

(
    cd "$work" &&
        HOME="$work/home" XDG_CONFIG_HOME="$work/home" XDG_DATA_HOME="$work/home" XDG_CACHE_HOME="$work/home" \
            XDG_STATE_HOME="$work/home" LSP_TEST_OUT="$work/out" LSP_TEST_SHADER="$work/shaders/broken.sl" \
            LSP_TEST_SERVER="$server" LSP_TEST_KELVAC="$kelvac" LSP_TEST_FTDETECT="$ftdetect" \
            timeout 60 "$nvim" --headless -u NONE -i NONE -n -c "luafile $source_dir/tests/lsp/neovim_test.lua" \
            </dev/null >"$work/nvim.log" 2>&1
)
if [ ! -f "$work/out" ]; then
    echo "FAIL: Neovim wrote no result"
    cat "$work/nvim.log"
    exit 1
fi
if ! diff -u "$work/expected" "$work/out"; then
    echo "FAIL: what Neovim received differs"
    exit 1
fi
[ -n "$ftdetect" ] || echo "note: the file type was set by the test (no editors/vim/ftdetect in this checkout)"
echo "ok"
