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
    share/man/man1/kvocheck.1 share/doc/kelvac/language.md; do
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
"$prefix/bin/kvoinfo" --json s.kvo | grep -q '"default": 2.0' || { echo "FAIL: the installed kvoinfo --json"; failed=1; }
if command -v man >/dev/null 2>&1; then
    for page in kvoinfo kvocheck; do
        MANPATH="$prefix/share/man" man -P cat "$page" 2>/dev/null | grep -q "^NAME" ||
            { echo "FAIL: man $page does not show the installed page"; failed=1; }
    done
fi
exit $failed
