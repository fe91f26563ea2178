#!/usr/bin/env bash
# Builds the shader project of shaders/ as an author would, then changes one file at a time and
# checks that the next build recompiles exactly the shaders that depend on it. MODE is
# cmake-make or cmake-ninja (the CMake package with that generator) or make (the rule of
# examples/Makefile); either uses what a fresh `cmake --install` of BUILD_DIR puts in a prefix.
#
# usage: rebuild.sh MODE CMAKE BUILD_DIR SOURCE_DIR VERSION
set -u
mode=$1
cmake=$2
build=$3
source=$4
version=$5

work=$(cd "$build" && pwd)/buildsys-$mode
rm -rf "$work"
mkdir -p "$work"
src=$work/src
cp -R "$source/tests/buildsys/shaders" "$src"
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || { echo "FAIL: cmake --install"; exit 1; }

failed=0
fail() { echo "FAIL ($mode): $*"; failed=1; }

case $mode in
cmake-make | cmake-ninja)
    if [ "$mode" = cmake-ninja ]; then
        command -v ninja >/dev/null 2>&1 || { echo "ninja is not installed"; exit 77; }
        generator=Ninja
    else
        generator="Unix Makefiles"
    fi
    # Only the prefix is named: find_package must find the package in lib/cmake/kelvac itself,
    # and asking for the version needs the version file.
    "$cmake" -S "$src" -B "$work/build" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" \
        -DKELVAC_EXPECTED_VERSION="$version" >"$work/configure.log" 2>&1 ||
        { cat "$work/configure.log"; echo "FAIL: the shader project does not configure"; exit 1; }
    objects=$work/build/objects
    run_build() { "$cmake" --build "$work/build" >"$work/build.log" 2>&1; }
    ;;
make)
    cp "$source/examples/Makefile" "$src/Makefile"
    objects=$src
    run_build() { make -C "$src" KELVAC="$prefix/bin/kelvac" "KELVACFLAGS=-Iinc -DPLAIN_K=0.25" >"$work/build.log" 2>&1; }
    ;;
*)
    echo "unknown mode $mode"
    exit 2
    ;;
esac

shaders=(matte plain shiny)
declare -A stamp
# Nanosecond modification times: a rebuilt object gets a new one, an untouched one keeps it.
take_stamps() {
    local s
    for s in "${shaders[@]}"; do
        stamp[$s]=$(stat -c %y "$objects/$s.kvo" 2>/dev/null || echo missing)
    done
}

build_and_compare() {
    local what=$1 expected=$2 s rebuilt=""
    local -A before
    if [ "$expected" = FAILS ]; then
        # kelvac leaves an empty object after a compile error; the next build must try again
        # rather than take that object for up to date.
        run_build && fail "the build after '$what' succeeded"
        # The package shows the compile error in the gcc style: the appended line leaves a
        # function's name at the end of the input, on line 7 after plain.sl's six lines.
        if [ "$mode" != make ]; then
            grep -qxF "$src/plain.sl:7:1: error: parse error: unexpected end of input, expecting '('" "$work/build.log" ||
                { cat "$work/build.log"; fail "the build after '$what' does not show the error in the gcc style"; }
        fi
        run_build && fail "the second build after '$what' succeeded"
        take_stamps
        return
    fi
    for s in "${shaders[@]}"; do before[$s]=${stamp[$s]}; done
    run_build || { cat "$work/build.log"; fail "the build after '$what' failed"; return; }
    take_stamps
    for s in "${shaders[@]}"; do
        [ "${before[$s]}" != "${stamp[$s]}" ] && rebuilt="$rebuilt $s"
    done
    [ "${rebuilt# }" = "$expected" ] ||
        fail "after '$what' expected rebuilt: '$expected', rebuilt: '${rebuilt# }'"
}

take_stamps
build_and_compare "the first build" "matte plain shiny"
for s in "${shaders[@]}"; do
    [ -s "$objects/$s.kvo" ] || fail "$s.kvo was not written"
    # The rule's target must be the object itself, as the build tool knows it.
    case $mode in
    make) target=$s.kvo ;;
    *) target=$objects/$s.kvo ;;
    esac
    first=$(head -n 1 "$objects/$s.d" 2>/dev/null)
    [ "${first%%:*}" = "$target" ] || fail "$s.d names the target '${first%%:*}', not '$target'"
    # VERIFY ran kvocheck on each object of the package's build.
    if [ "$mode" != make ] && ! grep -qxF "$objects/$s.kvo: ok" "$work/build.log"; then
        fail "the build did not verify $s.kvo"
    fi
done
"$prefix/bin/kvocheck" "$objects/matte.kvo" "$objects/plain.kvo" "$objects/shiny.kvo" >"$work/kvocheck.log" ||
    { cat "$work/kvocheck.log"; fail "kvocheck rejects an object"; }
# DEFINITIONS (KELVACFLAGS for make) reach the preprocessor: PLAIN_K is plain's default.
"$prefix/bin/kvoinfo" -p "$objects/plain.kvo" | grep -qx ' *float k = 0.25' ||
    fail "plain.kvo does not have the default k = 0.25 of the definition"
if [ "$mode" != make ]; then
    expected_list="$objects/matte.kvo;$objects/shiny.kvo;$objects/plain.kvo"
    [ "$(cat "$work/build/objects.txt")" = "$expected_list" ] ||
        fail "KELVAC_OBJECTS is '$(cat "$work/build/objects.txt")', expected '$expected_list'"
fi

# Each change, and the shaders that must be recompiled after it, in the order of $shaders.
# A header's mtime must be newer than the objects', so each change waits for the clock first.
steps=(
    "nothing|"
    "touch inc/ramp.h|shiny"
    "touch inc/consts.h|matte shiny"
    "touch inc/common.h|matte shiny"
    "touch plain.sl|plain"
    "echo 'broken' >>plain.sl|FAILS"
    "sed -i '\$d' plain.sl|plain"
    "sed -i 's/KD 0.8/KD 0.6/' inc/consts.h|matte shiny"
)
# Objects of the package depend on the compiler too: a new kelvac recompiles every shader.
if [ "$mode" != make ]; then
    steps+=("touch \"\$prefix/bin/kelvac\"|matte plain shiny")
fi
# A header deleted along with its #include. CMake's Makefile generators (3.25 at least) keep
# every dependency a dependency file ever named, so there the shader would be recompiled at
# every build from then on: the README says so, and only the other builds are held to it.
if [ "$mode" != cmake-make ]; then
    steps+=(
        "sed -i 's/^#include \"ramp.h\"\$/#define RAMP(x) (x)/' shiny.sl && rm inc/ramp.h|shiny"
        "nothing|"
        "touch inc/consts.h|matte shiny"
    )
fi
for step in "${steps[@]}"; do
    change=${step%|*}
    sleep 0.05
    if [ "$change" != nothing ]; then
        (cd "$src" && eval "$change") || { fail "could not make the change '$change'"; continue; }
    fi
    build_and_compare "$change" "${step#*|}"
done

# The line tables: the package's LINE_TABLES writes one beside the same object; the Makefile's
# KELVAC_LINES=1 writes one for every object, and its clean removes them.
if [ "$mode" != make ]; then
    [ -s "$work/build/traced/plain.kvo.lines" ] || fail "LINE_TABLES wrote no traced/plain.kvo.lines"
    [ -e "$objects/plain.kvo.lines" ] && fail "a line table without LINE_TABLES"
    cmp -s "$work/build/traced/plain.kvo" "$objects/plain.kvo" || fail "LINE_TABLES changed the object"
else
    make -C "$src" clean >/dev/null && make -C "$src" KELVAC="$prefix/bin/kelvac" "KELVACFLAGS=-Iinc -DPLAIN_K=0.25" KELVAC_LINES=1 \
        >"$work/lines.log" 2>&1 || { cat "$work/lines.log"; fail "make KELVAC_LINES=1"; }
    for s in "${shaders[@]}"; do
        [ -s "$src/$s.kvo.lines" ] || fail "make KELVAC_LINES=1 wrote no $s.kvo.lines"
    done
    make -C "$src" clean >/dev/null
    [ -n "$(find "$src" -name '*.kvo*')" ] && fail "make clean left $(find "$src" -name '*.kvo*')"
    run_build || fail "the build after make clean"
fi

# The default of Kd is KD of consts.h, so the objects show that the edited header was read.
for s in matte shiny; do
    "$prefix/bin/kvoinfo" -p "$objects/$s.kvo" | grep -qx ' *float Kd = 0.6' ||
        fail "$s.kvo does not have the default Kd = 0.6 of the edited consts.h"
done
exit $failed
