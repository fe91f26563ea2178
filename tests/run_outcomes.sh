#!/usr/bin/env bash
# How a run ends and what it leaves at the object path, in the situations a case table cannot
# set up: make after a failed compile, a file-size limit, signals while the compiler or its
# preprocessor is held reading a FIFO, concurrent compiles to one object, paths that are no
# regular files, links, closed standard descriptors, refused permissions and the new object's
# mode. Each case is one function; each runs in a fresh folder and waits only as long as the
# compiler needs (polling, with a timeout).
#
# usage: run_outcomes.sh KELVAC
set -u

kelvac=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
scratch=$(mktemp -d)
held_writer=""
cleanup() {
    [ -n "$held_writer" ] && kill "$held_writer" 2>/dev/null
    chmod -R u+w "$scratch" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
chmod 755 "$scratch"
unset KELVACPP KELVACPP_PARAM
export LC_ALL=C

failed=0
current=""
fail() { echo "FAIL [$current]: $*" >&2; failed=1; }

# The source of a surface shader NAME of COUNT statements "Ci = Cs;", and its object worked
# out from the instruction set: oENDINIT (46); per statement oPUSH3 0 (97 0 0) and oASSIGN3 18
# (13 0 18); oEND (45). The code bytes are written " %3d", sixteen to a line, and a last
# shorter line has no newline.
shader() {
    local name=$1 count=$2 i
    printf 'surface %s() {\n' "$name"
    for ((i = 0; i < count; i++)); do printf '    Ci = Cs;\n'; done
    printf '}\n'
}
object() {
    local name=$1 count=$2 i
    printf '; version 0.3\n; shadername %s 0\n; shadertype 0\n; requires 44\n' "$name"
    printf '; codesize %d\n; numstrings 0\n-\n' $((6 * count + 2))
    {
        echo 46
        for ((i = 0; i < count; i++)); do printf '97\n0\n0\n13\n0\n18\n'; done
        echo 45
    } | awk '{ printf " %3d", $1; if (NR % 16 == 0) printf "\n" }'
}

# Waits up to five seconds for a shell condition.
wait_until() {
    local i
    for ((i = 0; i < 500; i++)); do
        eval "$1" && return 0
        sleep 0.01
    done
    return 1
}

# A process that no longer runs (gone, or a zombie that its new parent has not reaped).
gone() { [ ! -e "/proc/$1" ] || grep -q '^[0-9]* ([^)]*) Z' "/proc/$1/stat" 2>/dev/null; }

# Files in the current folder, hidden ones included, on one line.
files() { ls -A | tr '\n' ' '; }

signal_number() { kill -l "$1"; }

# Runs the compiler as an unprivileged user when the tests run as root, so that a refused
# permission is refused; "" when that cannot be done.
as_user=()
unprivileged=yes
if [ "$(id -u)" -eq 0 ]; then
    if command -v setpriv >/dev/null 2>&1; then
        as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
    else
        unprivileged=""
    fi
fi

case_make_rebuilds() {
    shader s 1 >x.sl
    printf 'x.kvo: x.sl\n\t"%s" x.sl\n' "$kelvac" >Makefile
    make -s 2>/dev/null || fail "make could not build x.kvo"
    cmp -s x.kvo <(object s 1) || fail "the first object differs"
    touch -d '2000-01-01' x.kvo
    printf 'surface s() { Ci = ; }\n' >x.sl
    make -s 2>/dev/null && fail "make succeeded with a source that does not compile"
    [ -e x.kvo ] && fail "the failed compile left x.kvo behind"
    make -q x.kvo 2>/dev/null && fail "make takes x.kvo for up to date after the failed compile"
    shader s 1 >x.sl
    make -s 2>/dev/null || fail "make did not rebuild x.kvo"
    cmp -s x.kvo <(object s 1) || fail "the rebuilt object differs"
}

# The object of 2000 statements is about 48 KB; the limit is 8 KB.
case_file_size_limit() {
    shader s 2000 >x.sl
    printf 'old object\n' >x.kvo
    (ulimit -f 8; exec "$kelvac" x.sl) 2>err
    local status=$?
    [ "$status" = 1 ] || fail "status $status, expected 1"
    cmp -s err <(printf "kelvac 0.3\nCompiling x.sl...\nError: Can't write output file x.kvo\n") ||
        fail "standard error: $(cat err)"
    cmp -s x.kvo <(printf 'old object\n') || fail "the earlier object was changed"
    [ "$(files)" = "err x.kvo x.sl " ] || fail "files left: $(files)"
}

# A device is written directly; its write error is the same error.
case_full_device() {
    shader s 1 >x.sl
    "$kelvac" -o/dev/full x.sl 2>err
    local status=$?
    [ "$status" = 1 ] || fail "status $status, expected 1"
    grep -qx "Error: Can't write output file /dev/full" err || fail "standard error: $(cat err)"
    [ -c /dev/full ] || fail "/dev/full is no longer a device"
}

# The compiler reads a FIFO that the test holds open, so it is in the middle of its compile
# (its temporary object exists) when the signal comes.
case_signal_while_compiling() {
    local sig
    for sig in INT TERM HUP; do
        rm -f in.sl err
        mkfifo in.sl
        printf 'old object\n' >x.kvo
        exec 3<>in.sl
        printf 'surface s() {\n' >&3
        env --default-signal=INT "$kelvac" -ox.kvo in.sl 2>err 3>&- &
        local pid=$!
        wait_until 'ls -A | grep -q "^\.x\.kvo\."' || fail "SIG$sig: the compile did not begin"
        kill -s "$sig" "$pid"
        wait "$pid" 2>/dev/null
        local status=$?
        exec 3>&-
        [ "$status" = $((128 + $(signal_number "$sig"))) ] || fail "SIG$sig: status $status"
        cmp -s x.kvo <(printf 'old object\n') || fail "SIG$sig: the earlier object was changed"
        [ "$(files)" = "err in.sl x.kvo " ] || fail "SIG$sig: files left: $(files)"
    done
}

# A preprocessor that is a shell starting cat on its input and waiting for it; it records
# both their process ids in ../pids.
write_preprocessor() {
    mkdir ../pids
    cat >../pp.sh <<'EOF'
#!/bin/sh
echo $$ >"$PIDS/sh"
for last; do :; done
eval "input=\${$(($# - 1))}"
cat "$input" >"$last" &
echo $! >"$PIDS/cat"
wait
EOF
    chmod +x ../pp.sh
}

# The preprocessor reads a FIFO that the test holds open; the signal must stop it all.
case_signal_while_preprocessing() {
    write_preprocessor
    local sig
    for sig in INT TERM HUP; do
        rm -f in.sl err ../pids/*
        mkfifo in.sl
        printf 'old object\n' >x.kvo
        exec 3<>in.sl
        PIDS=$PWD/../pids KELVACPP=$PWD/../pp.sh env --default-signal=INT "$kelvac" -ox.kvo in.sl 2>err 3>&- &
        local pid=$!
        wait_until '[ -s ../pids/cat ]' || fail "SIG$sig: the preprocessor did not start"
        kill -s "$sig" "$pid"
        wait "$pid" 2>/dev/null
        local status=$?
        [ "$status" = $((128 + $(signal_number "$sig"))) ] || fail "SIG$sig: status $status"
        # Still holding the FIFO: a preprocessor left running would now wait for ever.
        local p
        for p in "$(cat ../pids/sh)" "$(cat ../pids/cat)"; do
            wait_until "gone $p" || fail "SIG$sig: preprocessor process $p still runs"
        done
        exec 3>&-
        cmp -s x.kvo <(printf 'old object\n') || fail "SIG$sig: the earlier object was changed"
        [ "$(files)" = "err in.sl x.kvo " ] || fail "SIG$sig: files left: $(files)"
        [ -z "$(ls -A "$TMPDIR")" ] || fail "SIG$sig: temporary files left: $(ls -A "$TMPDIR")"
    done
}

# A signal that whoever started the compiler ignores (nohup, a background job) stays ignored.
case_ignored_signal() {
    mkfifo in.sl
    exec 3<>in.sl
    printf 'surface s() {\n' >&3
    (trap "" INT; exec "$kelvac" -ox.kvo in.sl 2>err 3>&-) &
    local pid=$!
    wait_until 'ls -A | grep -q "^\.x\.kvo\."' || fail "the compile did not begin"
    kill -s INT "$pid"
    printf '}\n' >&3
    exec 3>&-
    wait "$pid" 2>/dev/null
    local status=$?
    [ "$status" = 0 ] || fail "status $status, expected 0"
    cmp -s x.kvo <(object s 0) || fail "the object differs"
}

# What the caller ignores, the preprocessor ignores too: a hangup sent to the preprocessor's
# group of a compile started under nohup does not stop it.
case_ignored_signal_preprocessor() {
    write_preprocessor
    mkfifo in.sl
    exec 3<>in.sl
    (trap '' HUP; PIDS=$PWD/../pids KELVACPP=$PWD/../pp.sh exec "$kelvac" -ox.kvo in.sl 2>err 3>&-) &
    local pid=$!
    wait_until '[ -s ../pids/cat ]' || fail "the preprocessor did not start"
    local group
    group=$(awk '{ print $5 }' "/proc/$(cat ../pids/sh)/stat")
    kill -s HUP -- "-$group"
    printf 'surface s() { }\n' >&3
    exec 3>&-
    wait "$pid"
    local status=$?
    [ "$status" = 0 ] || fail "status $status, expected 0: $(cat err)"
    cmp -s x.kvo <(object s 0) || fail "the object differs"
}

# SIGKILL cannot be handled: the earlier object stays, with at most a stray temporary file.
case_sigkill() {
    mkfifo in.sl
    printf 'old object\n' >x.kvo
    exec 3<>in.sl
    printf 'surface s() {\n' >&3
    "$kelvac" -ox.kvo in.sl 2>err 3>&- &
    local pid=$!
    wait_until 'ls -A | grep -q "^\.x\.kvo\."' || fail "the compile did not begin"
    kill -s KILL "$pid"
    wait "$pid" 2>/dev/null
    exec 3>&-
    cmp -s x.kvo <(printf 'old object\n') || fail "the earlier object was changed"
    rm -f .x.kvo.??????
    [ "$(files)" = "err in.sl x.kvo " ] || fail "files left: $(files)"
}

case_concurrent_compiles() {
    shader s 2000 >a.sl
    shader t 1500 >b.sl
    local round
    for round in 1 2 3 4 5; do
        "$kelvac" -ox.kvo a.sl 2>/dev/null &
        local a=$!
        "$kelvac" -ox.kvo b.sl 2>/dev/null &
        local b=$!
        wait "$a" || fail "round $round: the first compile failed"
        wait "$b" || fail "round $round: the second compile failed"
        cmp -s x.kvo <(object s 2000) || cmp -s x.kvo <(object t 1500) ||
            fail "round $round: the object is neither compile's"
        [ "$(files)" = "a.sl b.sl x.kvo " ] || fail "round $round: files left: $(files)"
    done
}

# Paths that are no regular files are written directly and never removed: /dev/null, a
# device node, a FIFO and /dev/stdout. /dev/null is written as an unprivileged user when the tests run as
# root, so that a fault cannot remove it; the device node beside it shows the fault as root.
case_not_regular() {
    printf 'surface s() { Ci = ; }\n' >bad.sl
    shader s 1 >good.sl
    chmod 644 bad.sl
    "${as_user[@]}" "$kelvac" -o/dev/null bad.sl 2>/dev/null
    [ $? = 1 ] || fail "-o/dev/null: the failed compile did not fail"
    [ -c /dev/null ] || fail "/dev/null is no longer a device"
    if [ "$(id -u)" -eq 0 ]; then
        mknod null c 1 3
        "$kelvac" -onull bad.sl 2>/dev/null
        [ -c null ] || fail "a device node at the object path was removed or replaced"
    fi
    mkfifo out.kvo
    cat out.kvo >got &
    local reader=$!
    "$kelvac" -oout.kvo bad.sl 2>/dev/null
    wait "$reader"
    [ -p out.kvo ] || fail "a FIFO at the object path was removed or replaced"
    [ -s got ] && fail "the failed compile wrote into the FIFO"
    cat out.kvo >got &
    reader=$!
    "$kelvac" -oout.kvo good.sl 2>/dev/null || fail "the compile into the FIFO failed"
    wait "$reader"
    cmp -s got <(object s 1) || fail "the FIFO's reader got another object"
    [ -p out.kvo ] || fail "the compile replaced the FIFO"
    # /dev/stdout names the descriptor, whether it is a file or a pipe.
    "$kelvac" -o/dev/stdout bad.sl >stdout.kvo 2>/dev/null
    [ -f stdout.kvo ] || fail "-o/dev/stdout: the failed compile removed the file on the standard output"
    "$kelvac" -o/dev/stdout good.sl >stdout.kvo 2>/dev/null || fail "-o/dev/stdout into a file failed"
    cmp -s stdout.kvo <(object s 1) || fail "-o/dev/stdout into a file: the object differs"
    "$kelvac" -o/dev/stdout good.sl 2>/dev/null | cat >piped.kvo
    cmp -s piped.kvo <(object s 1) || fail "-o/dev/stdout into a pipe: the object differs"
}

case_link_at_object_path() {
    mkdir real
    printf 'old\n' >real/x.kvo
    ln -s real/x.kvo x.kvo
    shader s 1 >x.sl
    "$kelvac" x.sl 2>/dev/null || fail "the compile through the link failed"
    [ "$(readlink x.kvo)" = real/x.kvo ] || fail "the link was replaced"
    cmp -s real/x.kvo <(object s 1) || fail "the file the link points to is not the new object"
    printf 'surface s() { Ci = ; }\n' >x.sl
    "$kelvac" x.sl 2>/dev/null
    [ "$(readlink x.kvo)" = real/x.kvo ] || fail "the failed compile removed the link"
    [ -e real/x.kvo ] && fail "the failed compile left the object the link points to"
    [ "$(ls -A real)" = "" ] || fail "files left in real/: $(ls -A real)"
}

# Started with a standard descriptor closed, the compiler would get it for the object and
# write its messages into the object (with 0 or 1 closed as well, the source takes the first
# free descriptor and the object the next, 2).
case_closed_descriptors() {
    shader s 1 >x.sl
    local redirect
    for redirect in '<&-' '>&-' '2>&-' '<&- 2>&-' '>&- 2>&-' '<&- >&- 2>&-'; do
        rm -f x.kvo
        eval "\"\$kelvac\" x.sl $redirect" 2>/dev/null
        local status=$?
        [ "$status" = 0 ] || fail "$redirect: status $status"
        cmp -s x.kvo <(object s 1) || fail "$redirect: the object differs: $(head -c 200 x.kvo)"
    done
    printf 'surface s() { Ci = ; }\n' >bad.sl
    "$kelvac" -ox.kvo bad.sl 2>&-
    [ $? = 1 ] || fail "a failed compile with 2 closed did not fail"
    [ -e x.kvo ] && fail "a failed compile with 2 closed left an object"
    [ "$(files)" = "bad.sl x.sl " ] || fail "files left: $(files)"
}

# An object that cannot be written, or a folder where no temporary file can be made, is an
# object file that cannot be opened; the earlier object stays.
case_refused_permissions() {
    if [ -z "$unprivileged" ]; then
        echo "SKIP [$current]: running as root without setpriv, so no permission can be refused"
        return
    fi
    chmod 755 .
    shader s 1 >x.sl
    printf 'old\n' >x.kvo
    chmod 444 x.kvo
    mkdir ro
    printf 'old\n' >ro/x.kvo
    chmod 666 ro/x.kvo
    chmod 555 ro
    [ ${#as_user[@]} -gt 0 ] && chown 65534 . x.kvo
    "${as_user[@]}" "$kelvac" x.sl 2>err
    [ $? = 1 ] || fail "a write-protected object: the compile did not fail"
    grep -qx "Error: Can't open output file x.kvo" err || fail "write-protected: $(cat err)"
    cmp -s x.kvo <(printf 'old\n') || fail "the write-protected object was changed"
    "${as_user[@]}" "$kelvac" -oro/x.kvo x.sl 2>err
    [ $? = 1 ] || fail "a folder without write permission: the compile did not fail"
    grep -qx "Error: Can't open output file ro/x.kvo" err || fail "read-only folder: $(cat err)"
    cmp -s ro/x.kvo <(printf 'old\n') || fail "the object in the read-only folder was changed"
    [ "$(ls -A ro)" = x.kvo ] || fail "files left in ro/: $(ls -A ro)"
    [ "$(files)" = "err ro x.kvo x.sl " ] || fail "files left: $(files)"
}

# The object gets the mode of a newly created file, also when it replaces one of another mode.
case_object_mode() {
    shader s 1 >x.sl
    (umask 027; exec "$kelvac" x.sl 2>/dev/null)
    [ "$(stat -c %a x.kvo)" = 640 ] || fail "umask 027 gave mode $(stat -c %a x.kvo)"
    chmod 600 x.kvo
    (umask 022; exec "$kelvac" x.sl 2>/dev/null)
    [ "$(stat -c %a x.kvo)" = 644 ] || fail "umask 022 over a 0600 object gave mode $(stat -c %a x.kvo)"
}

case_fifo_input() {
    mkfifo in.sl
    shader s 1 >src
    cat src >in.sl &
    held_writer=$!
    timeout 10 "$kelvac" -ox.kvo in.sl 2>/dev/null || fail "the compile of a FIFO failed"
    wait "$held_writer"
    held_writer=""
    cmp -s x.kvo <(object s 1) || fail "the object of the FIFO's source differs"
}

for current in $(declare -F | sed -n 's/^declare -f \(case_.*\)/\1/p'); do
    mkdir -p "$scratch/$current/work" "$scratch/$current/tmp"
    chmod 755 "$scratch/$current"
    export TMPDIR=$scratch/$current/tmp
    cd "$scratch/$current/work" || exit 1
    "$current"
    cd "$scratch" || exit 1
done
[ $failed -eq 0 ] && echo "all outcome cases passed"
exit $failed
