#!/usr/bin/env bash
# The diagnostic styles change only what goes to the standard error stream: every example
# shader compiles to the same object file, byte for byte, in the classic, gcc, json and
# outline styles, and in the gcc and json styles a clean compile prints nothing at all (an
# outline run prints only its outline line). Sources with a line starting with "#" go
# through the C preprocessor, as examples.sh does.
#
# usage: diag_styles.sh KELVAC EXAMPLES_DIR
set -u
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_args 2 "KELVAC EXAMPLES_DIR" "$@"
kelvac=$(abs "$1")
enter_scratch "$2"

for source in *.sl; do
    pp=()
    if grep -q '^#' "$source"; then
        pp=(KELVACPP=cpp)
    fi
    env -u KELVAC_DIAGNOSTICS "${pp[@]}" "$kelvac" -w -oclassic.kvo "$source" 2>/dev/null ||
        fail "$source: the classic compile failed"
    for style in gcc json outline; do
        env "${pp[@]}" KELVAC_DIAGNOSTICS=$style "$kelvac" -w -o$style.kvo "$source" 2>"$style.err" ||
            fail "$source: the $style compile failed"
        cmp -s classic.kvo "$style.kvo" || fail "$source: the $style style wrote another object file"
        if [ "$style" = outline ]; then
            [ "$(wc -l <"$style.err")" -eq 1 ] && grep -q '^{"outline":{"shader":' "$style.err" ||
                fail "$source: the outline style printed more or less than its outline line"
        elif [ -s "$style.err" ]; then
            fail "$source: the $style style printed on a clean compile:"
            cat "$style.err" >&2
        fi
    done
done
exit $failed
