#!/usr/bin/env bash
# Checks that every C++ source and header of the project is formatted as .clang-format says.
# Usage: check_format.sh SOURCE_DIR; exits 77 (skipped) when clang-format is not installed.
set -u
cd "$1"
command -v clang-format >/dev/null 2>&1 || { echo "clang-format not installed"; exit 77; }
status=0
while IFS= read -r -d '' file; do
    clang-format --dry-run --Werror "$file" 2>/dev/null || { echo "not formatted: $file"; status=1; }
done < <(find . \( -path './build*' -o -path ./.git -o -path ./examples -o -path ./node_modules \) -prune -o \
              \( -name '*.cpp' -o -name '*.h' \) -print0)
[ $status -eq 0 ] && echo "all sources formatted"
exit $status
