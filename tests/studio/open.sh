#!/usr/bin/env bash
# How kelvac-studio opens the browser: with a display it runs xdg-open on a private redirect file
# (the token is in the file, never on the command line); without one, or without xdg-open, it
# says why and only prints the address.
#
# usage: open.sh STUDIO
set -u
studio=$1
work=$(mktemp -d)
pid=
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# A stand-in for xdg-open: it records its arguments, and the mode and text of the file it got.
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<'SCRIPT'
#!/bin/sh
PATH=/usr/bin:/bin
file=${1#file://}
{ echo "args: $*"; stat -c 'file mode: %a' "$file"; stat -c 'folder mode: %a' "$(dirname "$file")"; cat "$file"; } >"$OPEN_LOG"
SCRIPT
chmod +x "$work/bin/xdg-open"

# start ENV [OPTION]: runs the studio with one more variable and an option, waits for its address.
# Its PATH holds the stand-in only, so that no xdg-open of the machine is found.
start() {
    rm -f "$work/out" "$work/err" "$work/open.log"
    env -i PATH="$work/bin" TMPDIR="$work" OPEN_LOG="$work/open.log" "$1" "$studio" ${2:+"$2"} >"$work/out" 2>"$work/err" &
    pid=$!
    for _ in $(seq 100); do
        [ -s "$work/out" ] && break
        sleep 0.05
    done
    token=$(sed -n 's/.*token=//p' "$work/out")
    [ -n "$token" ] || fail "no address printed: $(cat "$work/err")"
}
stop() {
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    pid=
}

start DISPLAY=:99
for _ in $(seq 100); do
    [ -s "$work/open.log" ] && break
    sleep 0.05
done
grep -q "^args: file://$work/kelvac-studio\.[A-Za-z0-9]*/open\.html$" "$work/open.log" ||
    fail "xdg-open was not given the redirect file: $(head -1 "$work/open.log")"
grep -q "$token" <(head -1 "$work/open.log") && fail "the token is on xdg-open's command line"
grep -qx "file mode: 600" "$work/open.log" || fail "the redirect file is not private: $(grep 'file mode' "$work/open.log")"
grep -qx "folder mode: 700" "$work/open.log" || fail "the redirect folder is not private: $(grep 'folder mode' "$work/open.log")"
grep -qF "url=http://127.0.0.1:" "$work/open.log" && grep -qF "token=$token" "$work/open.log" ||
    fail "the redirect file does not lead to the address: $(cat "$work/open.log")"
stop
ls -d "$work"/kelvac-studio.* >/dev/null 2>&1 && fail "the studio left its private folders behind"

start NO_DISPLAY=1
grep -qx "kelvac-studio: no display (DISPLAY and WAYLAND_DISPLAY are unset): open the address above in a browser" "$work/err" ||
    fail "without a display: $(cat "$work/err")"
[ -e "$work/open.log" ] && fail "xdg-open ran without a display"
stop

rm "$work/bin/xdg-open"
start WAYLAND_DISPLAY=wayland-0
grep -qx "kelvac-studio: xdg-open is not installed: open the address above in a browser" "$work/err" ||
    fail "without xdg-open: $(cat "$work/err")"
stop

start DISPLAY=:99 --no-browser
[ -s "$work/err" ] && fail "--no-browser still says: $(cat "$work/err")"
stop
exit $failed
