#!/usr/bin/env bash
# Dependency files through the real cpp: a "-M..." option without "-MT" or "-MQ" gets the
# object file as the rule's target (quoted for make), an explicit target is kept, and a
# dependency file that no name was given for (-MD alone) goes with the private folder.
#
# usage: depfile.sh KELVAC
set -u

kelvac=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/work" "$scratch/tmp"
cd "$scratch/work" || exit 1
mkdir inc out
echo '#define ROUGH 0.25' >inc/common.h
printf '#include "inc/common.h"\nsurface s(float k = ROUGH) { Ci = Cs * k; }\n' >shader.sl

failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# compile EXPECTED_RULE DEPFILE ARGUMENTS...: the compile succeeds and DEPFILE holds the rule.
compile() {
    local expected=$1 depfile=$2
    shift 2
    rm -f "$depfile"
    env TMPDIR="$scratch/tmp" KELVACPP=cpp "$kelvac" "$@" 2>"$scratch/stderr" ||
        { fail "kelvac $* failed:"; cat "$scratch/stderr" >&2; return; }
    if [ ! -f "$depfile" ]; then
        fail "kelvac $*: no dependency file $depfile"
    elif [ "$(cat "$depfile")" != "$expected" ]; then
        fail "kelvac $*: $depfile holds '$(cat "$depfile")', expected '$expected'"
    fi
}

compile 'shader.kvo: shader.sl inc/common.h' shader.d -MMD -MFshader.d shader.sl
compile 'shader.kvo: shader.sl inc/common.h' shader.d --MMD --MFshader.d shader.sl
compile 'out/s.kvo: shader.sl inc/common.h' out/s.d -MMD -MFout/s.d -oout/s.kvo shader.sl
compile 'mine: shader.sl inc/common.h' mine.d -MMD -MFmine.d -MTmine shader.sl
compile '$$x\ y.kvo: shader.sl inc/common.h' x.d -MMD -MFx.d '-o$x y.kvo' shader.sl

# Named by the preprocessor after its temporary output, the file is removed with the folder.
rm -f ./*.d out/*.d
env TMPDIR="$scratch/tmp" KELVACPP=cpp "$kelvac" -MD shader.sl 2>/dev/null || fail "kelvac -MD failed"
[ -z "$(find "$scratch/tmp" -mindepth 1)" ] || fail "-MD alone left files in the temporary folder"
[ -z "$(find . -name '*.d')" ] || fail "-MD alone wrote a dependency file: $(find . -name '*.d')"

# Without a preprocessor the options have no effect.
echo 'surface plain() { }' >plain.sl
env -u KELVACPP "$kelvac" -MMD -MFnone.d plain.sl 2>/dev/null || fail "kelvac without a preprocessor failed"
[ ! -e none.d ] || fail "a dependency file without a preprocessor"

exit $failed
