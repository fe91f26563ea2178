#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks that the installed compiler, its tools and
# its man page work from there.
# usage: install.sh CMAKE BUILD_DIR
set -u
cmake=$1
build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }

failed=0
for f in bin/kelvac bin/kvoinfo bin/kvocheck share/man/man1/kelvac.1 share/man/man1/kvoinfo.1 \
    share/man/man1/kvocheck.1 share/doc/kelvac/README.md share/doc/kelvac/docs/language.md; do
    [ -f "$prefix/$f" ] || { echo "FAIL: $f is not installed"; failed=1; }
done
cd "$prefix" || exit 1
printf 'surface s(float k = 2)\n{\n    Ci = Cs * k;\n}\n' >s.sl
env -u KELVACPP "$prefix/bin/kelvac" s.sl 2>/dev/null || { echo "FAIL: the installed kelvac does not compile"; failed=1; }
"$prefix/bin/kvocheck" s.kvo >/dev/null || { echo "FAIL: the installed kvocheck rejects the object file"; failed=1; }
"$prefix/bin/kvoinfo" -p s.kvo | grep -q 'float k = 2' || { echo "FAIL: the installed kvoinfo"; failed=1; }
if command -v man >/dev/null 2>&1; then
    MANPATH="$prefix/share/man" man -P cat kelvac 2>/dev/null | grep -q KELVACPP ||
        { echo "FAIL: man kelvac does not show the installed page"; failed=1; }
fi
# The language server and its man page, and the server finds the compiler installed beside it.
for f in bin/kelvac-lsp share/man/man1/kelvac-lsp.1; do
    [ -f "$prefix/$f" ] || { echo "FAIL: $f is not installed"; failed=1; }
done
printf 'Content-Length: 58\r\n\r\n{"jsonrpc":"2.0","id":1,"method":"initialize","params":{}}' |
    env PATH=/nonexistent "$prefix/bin/kelvac-lsp" 2>"$prefix/lsp.err" | grep -q '"kelvac-lsp"' ||
    { echo "FAIL: the installed kelvac-lsp does not answer"; failed=1; }
[ ! -s "$prefix/lsp.err" ] || { echo "FAIL: the installed kelvac-lsp does not find kelvac beside it"; failed=1; }
# The shader machine's command and its page.
for f in bin/kvorun share/man/man1/kvorun.1 share/doc/kelvac/docs/machine.md; do
    [ -f "$prefix/$f" ] || { echo "FAIL: $f is not installed"; failed=1; }
done
"$prefix/bin/kvorun" s.kvo | grep -qx 'Ci = (2, 2, 2)' || { echo "FAIL: the installed kvorun"; failed=1; }
# The preview renderer and its page.
for f in bin/kvorender share/man/man1/kvorender.1; do
    [ -f "$prefix/$f" ] || { echo "FAIL: $f is not installed"; failed=1; }
done
"$prefix/bin/kvorender" s.kvo -o s.png --size 4x4 && [ -s s.png ] || { echo "FAIL: the installed kvorender"; failed=1; }
"$prefix/bin/kvoinfo" --json s.kvo | grep -q '"default": 2.0' || { echo "FAIL: the installed kvoinfo --json"; failed=1; }
# The studio, where it was built: it finds the installed kelvac beside it and serves its state.
if [ -f "$build/kelvac-studio" ]; then
    for f in bin/kelvac-studio share/man/man1/kelvac-studio.1; do
        [ -f "$prefix/$f" ] || { echo "FAIL: $f is not installed"; failed=1; }
    done
    env PATH=/nonexistent TMPDIR="$prefix" "$prefix/bin/kelvac-studio" --no-browser >studio.out 2>studio.err &
    studio=$!
    for _ in $(seq 50); do
        [ -s studio.out ] && break
        sleep 0.1
    done
    address=$(head -1 studio.out)
    port=${address#http://127.0.0.1:}
    port=${port%%/*}
    token=${address##*token=}
    if [ -n "$address" ] && exec 3<>"/dev/tcp/127.0.0.1/$port"; then
        printf 'GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nX-Studio-Token: %s\r\nConnection: close\r\n\r\n' \
            "$port" "$token" >&3
        grep -q '"plastic.sl"' <&3 || { echo "FAIL: the installed kelvac-studio does not answer"; failed=1; }
        exec 3<&-
    else
        echo "FAIL: the installed kelvac-studio does not start: $(cat studio.err)"
        failed=1
    fi
    kill "$studio"
    wait "$studio" 2>/dev/null
    if command -v man >/dev/null 2>&1; then
        MANPATH="$prefix/share/man" man -P cat kelvac-studio 2>/dev/null | grep -q "X-Studio-Token" ||
            { echo "FAIL: man kelvac-studio does not show the installed page"; failed=1; }
    fi
fi
if command -v man >/dev/null 2>&1; then
    for page in kvoinfo kvocheck; do
        MANPATH="$prefix/share/man" man -P cat "$page" 2>/dev/null | grep -q "^NAME" ||
            { echo "FAIL: man $page does not show the installed page"; failed=1; }
    done
fi
# Every relative link of the installed README leads to an installed file or folder.
doc=$prefix/share/doc/kelvac
links=$(grep -o '](\([^)#][^)]*\))' "$doc/README.md" | sed 's/^](//; s/)$//' | grep -v '^[a-z]*://' | sort -u)
[ -n "$links" ] || { echo "FAIL: no links found in the installed README"; failed=1; }
for link in $links; do
    [ -e "$doc/$link" ] || { echo "FAIL: the installed README links $link, which is not installed"; failed=1; }
done
# A man page that names a document of the sources names where it is installed too.
for page in "$prefix"/share/man/man1/*.1; do
    for name in $(grep -o 'docs/[a-z]*\.md' "$page" | sort -u); do
        [ -e "$doc/$name" ] || { echo "FAIL: $(basename "$page") names $name, which is not installed"; failed=1; }
        grep -q "share/doc/kelvac" "$page" ||
            { echo "FAIL: $(basename "$page") names $name but not where it is installed"; failed=1; }
    done
done
exit $failed
