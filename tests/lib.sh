# Sourced by the test scripts after `set -u`, never run: the argument check, the scratch folder
# and the failure flag that each of them would otherwise write again.

# need_args COUNT "ARGUMENT NAMES" "$@": ends the script with status 2 and its usage line unless
# it was given exactly COUNT arguments.
need_args() {
    local count=$1 names=$2
    shift 2
    if [ $# -ne "$count" ]; then
        echo "usage: $0 $names" >&2
        exit 2
    fi
}

# The absolute path of a file, for a command named before the script changes folder.
abs() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }

# enter_scratch [FOLDER]: a fresh folder in $scratch, removed when the script ends (even when a
# case made part of it read-only), with a copy of FOLDER's contents, as the current folder.
enter_scratch() {
    scratch=$(mktemp -d)
    trap 'chmod -R u+w "$scratch"; rm -rf "$scratch"' EXIT
    if [ $# -gt 0 ]; then
        cp -R "$1/." "$scratch/"
    fi
    cd "$scratch" || exit 1
}

# fail MESSAGE: reports one failure and lets the script go on; it ends with `exit "$failed"`.
failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}
