#!/usr/bin/env bash
# The editor tests check the syntax files against keywords.txt; this checks keywords.txt against
# the compiler: its words other than the variables must be exactly the keywords of the scanner
# (frontend/tokens.l), and its variables exactly the built-in variable table (symbols/syms.cpp),
# each word once. So a keyword or a built-in added to the compiler fails here until the
# editors know it. The list of reserved words in docs/language.md must be the scanner's keywords
# too.
#
# usage: keywords.sh SOURCE_DIR
set -u
source=$1
table=$source/tests/editors/keywords.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Scanner rules of the form: "word"  { return tWORD; }
grep -oE '^"[A-Za-z_][A-Za-z0-9_]*" +\{ *return t[A-Z_0-9]+; *\}' "$source/frontend/tokens.l" |
    sed 's/^"\([^"]*\)".*/\1/' | sort >"$work/scanner"
# Entries of the built-in table: {"Cs", tCOLOR, 0}
sed -n '/^builtin bivars\[/,/^};/p' "$source/symbols/syms.cpp" |
    grep -oE '\{"[A-Za-z_][A-Za-z0-9_]*", *t[A-Z]+, *[0-9]+\}' | sed 's/^{"\([^"]*\)".*/\1/' | sort >"$work/builtins"
# The words of the text block after "Every keyword is reserved" in the language reference.
awk '/^Every keyword is reserved/ { found = 1 } found && /^```text/ { inside = 1; next }
     inside && /^```/ { exit } inside { for (i = 1; i <= NF; i++) print $i }' "$source/docs/language.md" |
    sort >"$work/reserved"
awk '!/^#/ && NF > 1 && $1 != "variable" { for (i = 2; i <= NF; i++) print $i }' "$table" | sort >"$work/keywords"
awk '!/^#/ && $1 == "variable" { for (i = 2; i <= NF; i++) print $i }' "$table" | sort >"$work/variables"

failed=0
# An empty extraction would make every comparison below pass.
[ -s "$work/scanner" ] || { echo "FAIL: no keyword rules found in tokens.l"; failed=1; }
[ -s "$work/builtins" ] || { echo "FAIL: no built-in variable table found in syms.cpp"; failed=1; }
[ -s "$work/reserved" ] || { echo "FAIL: no list of reserved words found in language.md"; failed=1; }
diff -u --label tokens.l --label keywords.txt "$work/scanner" "$work/keywords" ||
    { echo "FAIL: keywords.txt and the scanner's keywords differ"; failed=1; }
diff -u --label tokens.l --label language.md "$work/scanner" "$work/reserved" ||
    { echo "FAIL: the reserved words of docs/language.md and the scanner's keywords differ"; failed=1; }
diff -u --label syms.cpp --label keywords.txt "$work/builtins" "$work/variables" ||
    { echo "FAIL: keywords.txt and the built-in variables differ"; failed=1; }
repeated=$(sort "$work/keywords" "$work/variables" | uniq -d)
[ -z "$repeated" ] || { echo "FAIL: keywords.txt names these more than once: $repeated"; failed=1; }
exit $failed
