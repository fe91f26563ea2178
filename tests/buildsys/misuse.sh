#!/usr/bin/env bash
# Configures small projects that use the installed CMake package wrongly, or ask for a version
# it does not serve, and checks that each configure stops with the message of the table; and
# that the version it is asked for by its own number is served.
#
# usage: misuse.sh CMAKE BUILD_DIR VERSION
set -u
cmake=$1
build=$2
version=$3

work=$(cd "$build" && pwd)/buildsys-misuse
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || { echo "FAIL: cmake --install"; exit 1; }

major=${version%%.*}
minor=${version#*.}
minor=${minor%%.*}

failed=0
# configure NAME EXPECTED CMAKE-LINES...: EXPECTED is "ok" or a text the configure must print.
configure() {
    local name=$1 expected=$2 dir=$work/$1 status
    shift 2
    mkdir -p "$dir/a" "$dir/b"
    touch "$dir/x.sl" "$dir/a/x.sl" "$dir/b/x.sl"
    { echo "cmake_minimum_required(VERSION 3.20)"; echo "project($name NONE)"; printf '%s\n' "$@"; } >"$dir/CMakeLists.txt"
    "$cmake" -S "$dir" -B "$dir/build" -DCMAKE_PREFIX_PATH="$prefix" >"$dir/log" 2>&1
    status=$?
    if [ "$expected" = ok ]; then
        [ $status -eq 0 ] || { cat "$dir/log"; echo "FAIL: $name does not configure"; failed=1; }
    elif [ $status -eq 0 ]; then
        echo "FAIL: $name configures, expected: $expected"
        failed=1
    elif ! tr -s ' \n' ' ' <"$dir/log" | grep -qF "$expected"; then
        cat "$dir/log"
        echo "FAIL: $name does not say: $expected"
        failed=1
    fi
}

use="find_package(kelvac $version REQUIRED)"
configure same_version ok "$use" "kelvac_add_shaders(s SOURCES x.sl)"
configure next_minor "compatible with requested version \"$major.$((minor + 1))\"" \
    "find_package(kelvac $major.$((minor + 1)) REQUIRED)"
if [ "$minor" -gt 0 ]; then
    # An older minor version is refused too: a 0.x release may change the object format.
    configure older_minor "compatible with requested version \"$major.$((minor - 1))\"" \
        "find_package(kelvac $major.$((minor - 1)) REQUIRED)"
fi
configure same_object "kelvac_add_shaders(s): two sources compile to" "$use" \
    "kelvac_add_shaders(s SOURCES a/x.sl b/x.sl)"
configure no_sources "kelvac_add_shaders(s): no SOURCES given" "$use" "kelvac_add_shaders(s)"
configure unknown_argument "kelvac_add_shaders: unknown arguments: DEFINES;A=1" "$use" \
    "kelvac_add_shaders(s DEFINES A=1 SOURCES x.sl)"
# An unknown keyword, after SOURCES, would be taken for a source.
configure unknown_keyword "kelvac_add_shaders(s): no source file $work/unknown_keyword/DEFINES" "$use" \
    "kelvac_add_shaders(s SOURCES x.sl DEFINES A=1)"
# A caller's KELVAC_DIAGNOSTICS replaces the package's gcc style in the compile commands.
configure own_style ok "$use" "set(KELVAC_DIAGNOSTICS json)" "kelvac_add_shaders(s SOURCES x.sl)"
grep -rqF "KELVAC_DIAGNOSTICS=json" "$work/own_style/build/CMakeFiles" ||
    { echo "FAIL: the caller's KELVAC_DIAGNOSTICS does not reach the compile command"; failed=1; }
grep -rqF "KELVAC_DIAGNOSTICS=gcc" "$work/same_version/build/CMakeFiles" ||
    { echo "FAIL: the compile command does not choose the gcc style"; failed=1; }

# The VERIFY step on an object kvocheck rejects fails and removes the object, so that the next
# build compiles it again.
printf 'not an object\n' >"$work/bad.kvo"
if "$cmake" -DKELVAC_KVOCHECK="$prefix/bin/kvocheck" -DKELVAC_VERIFY_OBJECT="$work/bad.kvo" \
    -P "$prefix/lib/cmake/kelvac/kelvacShaders.cmake" >"$work/verify.log" 2>&1; then
    echo "FAIL: the VERIFY step accepts a bad object"
    failed=1
fi
tr -s ' \n' ' ' <"$work/verify.log" | grep -qF "kvocheck rejects $work/bad.kvo; the object is removed" ||
    { cat "$work/verify.log"; echo "FAIL: the VERIFY step does not say why it failed"; failed=1; }
[ ! -e "$work/bad.kvo" ] || { echo "FAIL: the VERIFY step left the rejected object"; failed=1; }
exit $failed
