#!/usr/bin/env bash
# kvorender as a user runs it: every example renders without a fault into a PNG; a shader that
# faults at some pixels still gives the image with status 1; bad options, bad object files and an
# unwritable target end with status 2, a clear message, and neither an image nor a temporary file.
#
# usage: cli.sh KELVAC KVORENDER EXAMPLES_DIR
set -u
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
need_args 3 "KELVAC KVORENDER EXAMPLES_DIR" "$@"
kelvac=$(abs "$1") kvorender=$(abs "$2")
enter_scratch "$3"

is_png() { [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]; }
# A PNG written to its end: the signature and the closing IEND chunk with its CRC.
is_whole_png() { is_png "$1" && [ "$(tail -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 49454e44ae426082 ]; }
# No image and no hidden temporary file may be left in the folder.
no_leftovers() {
    local dir=$1 what=$2
    if [ -n "$(find "$dir" -maxdepth 1 -name '*.png*')" ]; then
        fail "$what: left $(find "$dir" -maxdepth 1 -name '*.png*' | tr '\n' ' ')"
        rm -f "$dir"/*.png* "$dir"/.*.png*
    fi
}

for source in *.sl; do
    name=${source%.sl}
    pp=()
    grep -q '^#' "$source" && pp=(KELVACPP=cpp)
    if ! env ${pp[@]+"${pp[@]}"} "$kelvac" "$source" >/dev/null 2>&1; then
        fail "$source does not compile"
        continue
    fi
    "$kvorender" "$name.kvo" -o "$name.png" --size 48x40 --threads 2 2>err.txt
    status=$?
    [ $status -eq 0 ] || fail "$name: status $status: $(cat err.txt)"
    [ -s err.txt ] && fail "$name: wrote to standard error: $(cat err.txt)"
    is_png "$name.png" || fail "$name: no PNG written"
done
"$kvorender" plastic.kvo --scene plane -oplane.png --size=32x32 || fail "plane scene, -oFILE and --size=WxH"
is_png plane.png || fail "-oFILE wrote no PNG"
rm -f ./*.png

# The file's bytes do not depend on the threads that rendered and encoded it (bands of 10 rows).
"$kvorender" plastic.kvo -o one.png --size 1000x45 --threads 1 || fail "1000x45 on 1 thread"
"$kvorender" plastic.kvo -o five.png --size 1000x45 --threads 5 || fail "1000x45 on 5 threads"
cmp -s one.png five.png || fail "the PNG on 5 threads differs from the PNG on 1"
rm -f ./*.png

# A parameter override reaches the shader: matte with Kd=0 and Ka=0 is black on the sphere.
mkdir params
"$kvorender" matte.kvo -o params/black.png --size 9x9 --param Kd=0 --param=Ka=0 || fail "--param"
is_png params/black.png || fail "--param wrote no PNG"

# Faults at some pixels: the image is still written, the count reported, status 1.
cat >faulty.sl <<'SL'
surface faulty() { float a[2] = {0.3, 0.3}; Oi = 1; Ci = a[s * 4]; }
SL
"$kelvac" faulty.sl >/dev/null 2>&1 || fail "faulty.sl does not compile"
mkdir faults
"$kvorender" faulty.kvo -o faults/f.png --size 16x16 2>err.txt
status=$?
[ $status -eq 1 ] || fail "faulting shader: status $status, expected 1"
grep -q "run-time fault at [0-9]* pixels" err.txt || fail "faulting shader: no count in: $(cat err.txt)"
is_png faults/f.png || fail "faulting shader: no image"

# An endless loop faults at its step limit; at 4x4 the sphere covers the four middle pixels.
cat >endless.sl <<'SL'
surface endless() { float x = 0; while (x < 1) { Ci += 1; } }
SL
"$kelvac" endless.sl >/dev/null 2>&1 || fail "endless.sl does not compile"
"$kvorender" endless.kvo -o faults/e.png --size 4x4 2>err.txt
status=$?
[ $status -eq 1 ] || fail "endless loop: status $status, expected 1"
grep -q "run-time fault at 4 pixels.*step limit" err.txt || fail "endless loop: $(cat err.txt)"

# One step budget for a pixel's whole ray tree: an iso field that traces at every sample (some
# 150 samples a ray, each ray tracing again four levels deep) faults at its pixel at once.
cat >traced_iso.sl <<'SL'
iso_function iso() { color c = trace(P, -normalize(P)); return length(P) - 1 + 0 * comp(c, 0); }
SL
"$kelvac" traced_iso.sl >/dev/null 2>&1 || fail "traced_iso.sl does not compile"
timeout 60 "$kvorender" traced_iso.kvo -o faults/t.png --size 1x1 2>err.txt
status=$?
[ $status -eq 1 ] || fail "traced iso field: status $status, expected 1"
grep -q "run-time fault at 1 pixel .*the step limit of the pixel's ray tree is reached" err.txt ||
    fail "traced iso field: $(cat err.txt)"

# --pixel-steps is the budget of one sample's ray tree: `Ci = 1` runs 5 instructions (endinit;
# push, cf2t, assign3, end), so 5 steps shade it, 4 fault at end, and with 2 x 2 samples each
# sample has its own 5 (a budget shared by the pixel would need 20).
cat >five.sl <<'SL'
surface five() { Ci = 1; }
SL
"$kelvac" five.sl >/dev/null 2>&1 || fail "five.sl does not compile"
for row in "5 1 0" "4 1 1" "5 2 0" "4 2 1"; do
    read -r steps aa want <<<"$row"
    "$kvorender" five.kvo -o faults/five.png --size 1x1 --scene plane --pixel-steps "$steps" --aa "$aa" 2>err.txt
    status=$?
    [ $status -eq "$want" ] || fail "--pixel-steps $steps --aa $aa: status $status, expected $want: $(cat err.txt)"
    [ "$want" -eq 0 ] || grep -q "at 1 pixel .*position 8 (end): the step limit of the pixel's ray tree" err.txt ||
        fail "--pixel-steps $steps --aa $aa: $(cat err.txt)"
done

# printf output is never shown by the renderer: counted against the limits, not kept. A width
# that alone passes the 16 MB a run may print is a fault at once, at every pixel.
cat >printing.sl <<'SL'
surface printing() { printf("%1000d\n", 1); Ci = 0.5; }
SL
cat >flood.sl <<'SL'
surface flood() { printf("%15000000d\n", 1); Ci = 0.5; }
SL
cat >huge_printf.sl <<'SL'
surface huge() { printf("%.999999999f|\n", 1); Ci = 0.5; }
SL
"$kelvac" printing.sl >/dev/null 2>&1 && "$kelvac" huge_printf.sl >/dev/null 2>&1 || fail "the printf shaders do not compile"
"$kvorender" printing.kvo -o faults/p.png --size 16x16 --threads 8 >out.txt 2>err.txt
status=$?
[ $status -eq 0 ] && [ ! -s out.txt ] && [ ! -s err.txt ] || fail "printing shader: status $status, $(head -c 200 out.txt err.txt)"
# 15 MB a point fit the 16 MB, but each byte is a step: the run passes its limit of 1000000.
"$kelvac" flood.sl >/dev/null 2>&1 || fail "flood.sl does not compile"
timeout 60 "$kvorender" flood.kvo -o faults/f.png --size 4x4 --threads 4 2>err.txt
status=$?
[ $status -eq 1 ] || fail "15 MB a point: status $status, expected 1"
grep -q "run-time fault at 4 pixels .*the step limit of 1000000 instructions is reached" err.txt ||
    fail "15 MB a point: $(cat err.txt)"
timeout 60 "$kvorender" huge_printf.kvo -o faults/h.png --size 4x4 2>err.txt
status=$?
[ $status -eq 1 ] || fail "huge printf: status $status, expected 1"
grep -q "run-time fault at 4 pixels .*printf output exceeds 16777216 bytes" err.txt || fail "huge printf: $(cat err.txt)"

# A target that is no regular file is written in place, never replaced: a FIFO (its reader gets
# the image), a link to the standard output; a link to a regular file keeps the link.
mkdir targets
mkfifo targets/fifo.png
cat targets/fifo.png >targets/from_fifo &
reader=$!
timeout 60 "$kvorender" plastic.kvo -o targets/fifo.png --size 4x4 || fail "FIFO target: status $?"
wait $reader
[ -p targets/fifo.png ] || fail "the FIFO was replaced"
is_png targets/from_fifo || fail "the FIFO's reader got no PNG"
ln -s /proc/self/fd/1 targets/stdout.png
"$kvorender" plastic.kvo -o targets/stdout.png --size 4x4 >targets/from_stdout || fail "link to the standard output: status $?"
[ -L targets/stdout.png ] || fail "the link to the standard output was replaced"
is_png targets/from_stdout || fail "no PNG on the standard output"
# A device node of its own (the null device) where the test may make one, as root.
if mknod targets/null.png c 1 3 2>/dev/null; then
    "$kvorender" plastic.kvo -o targets/null.png --size 4x4 || fail "device target: status $?"
    [ -c targets/null.png ] || fail "the device node was replaced"
fi
ln -s real.png targets/link.png
"$kvorender" plastic.kvo -o targets/link.png --size 4x4 || fail "link to a regular file: status $?"
[ -L targets/link.png ] && is_png targets/real.png || fail "the link to a regular file was not followed"

# The output's folder is checked before the render, like an option: a render that would take
# hours ends at once.
timeout 20 "$kvorender" endless.kvo -o nofolder/x.png --size 2000x2000 2>err.txt
status=$?
[ $status -eq 2 ] || fail "missing folder before a long render: status $status, expected 2"
grep -q "nofolder/x.png: cannot create a file in its folder: No such file or directory" err.txt ||
    fail "missing folder: $(cat err.txt)"

# Each of these ends with status 2, says what is wrong, and writes nothing.
printf 'not an object file\n' >garbage.kvo
head -c 200 plastic.kvo >truncated.kvo
mkdir out
cases=(
    "no image file|plastic.kvo"
    "no object file|-o out/x.png"
    "unknown option --sizes|plastic.kvo -o out/x.png --sizes 4x4"
    "--size needs|plastic.kvo -o out/x.png --size 0x4"
    "--size needs|plastic.kvo -o out/x.png --size 4x"
    "--size needs|plastic.kvo -o out/x.png --size 20000x20000"
    "--threads needs|plastic.kvo -o out/x.png --threads 0"
    "--threads needs|plastic.kvo -o out/x.png --threads many"
    "--pixel-steps needs|plastic.kvo -o out/x.png --pixel-steps 0"
    "--pixel-steps needs|plastic.kvo -o out/x.png --pixel-steps 99999999999999999999"
    "--scene is sphere or plane|plastic.kvo -o out/x.png --scene cube"
    "--param needs NAME=VALUE|plastic.kvo -o out/x.png --param Kd"
    "no parameter Kx|plastic.kvo -o out/x.png --param Kx=1"
    "one object file at a time|plastic.kvo matte.kvo -o out/x.png"
    "cannot read|missing.kvo -o out/x.png"
    "garbage.kvo|garbage.kvo -o out/x.png"
    "truncated.kvo|truncated.kvo -o out/x.png"
    "cannot create a file|plastic.kvo -o nofolder/x.png"
)
for c in "${cases[@]}"; do
    want=${c%%|*}
    read -r -a args <<<"${c#*|}"
    "$kvorender" "${args[@]}" >/dev/null 2>err.txt
    status=$?
    [ $status -eq 2 ] || fail "${args[*]}: status $status, expected 2"
    grep -qF -- "$want" err.txt || fail "${args[*]}: no \"$want\" in: $(cat err.txt)"
    no_leftovers out "${args[*]}"
done

# A bad value is one line on standard error that names the option, status 2, and no image.
printf '{"lights": [{"kind": "distant", "direction": [0, 0, 0]}]}\n' >zero.json
printf '{"lights": [{"kind": "lamp"}]}\n' >lamp.json
printf 'not json\n' >text.json
values=(
    "--aa needs a number of samples along a side from 1 to 16, not \"0\"|--aa 0"
    "--aa needs a number of samples along a side from 1 to 16, not \"17\"|--aa 17"
    "--aa needs a number of samples along a side from 1 to 16, not \"2.5\"|--aa 2.5"
    "--orbit needs AZIMUTH,ELEVATION in degrees|--orbit 0,90"
    "--orbit needs AZIMUTH,ELEVATION in degrees|--orbit 10"
    "--orbit needs AZIMUTH,ELEVATION in degrees|--orbit 1,2,3"
    "--orbit needs AZIMUTH,ELEVATION in degrees|--orbit=a,b"
    "--distance needs a distance above 0 and below 1000000, not \"0\"|--distance 0"
    "--distance needs a distance above 0 and below 1000000, not \"inf\"|--distance inf"
    "--distance needs a distance above 0 and below 1000000, not \"1000000\"|--distance 1000000"
    "the azimuth strictly between -1000000 and 1000000 and the elevation strictly between -90 and 90, not \"1000000,0\"|--orbit 1000000,0"
    "--fov needs an angle in degrees strictly between 0 and 180, not \"180\"|--fov 180"
    "--up is y or z, not \"x\"|--up x"
    "--time needs a time, a number, not \"soon\"|--time soon"
    "--time needs A:B|--time 0:x --frames 2 -o out/f%d.png"
    "--time A:B needs --frames N|--time 0:1"
    "--frames needs --time A:B|--frames 3 -o out/f%d.png"
    "--frames needs a number of frames from 1 to 100000, not \"0\"|--frames 0 --time 0:1"
    "--background is checker, black, white, R,G,B or gradient, not \"pink\"|--background pink"
    "--background is checker, black, white, R,G,B or gradient, not \"1,2\"|--background 1,2"
    "--lights missing.json: cannot read the file|--lights missing.json"
    "--lights zero.json: light 1: \"direction\" is three numbers, not all 0|--lights zero.json"
    "--lights lamp.json: light 1: \"kind\" is one of|--lights lamp.json"
    "--lights text.json: not JSON|--lights text.json"
    "--set P: the renderer sets P, N, Ng, I, E, s, t, u, v, du and dv at every hit|--set P=0,0,0"
    "--set du: the renderer sets|--set du=1"
    "--set Kd: not a built-in variable|--set Kd=1"
    "--set Cs: \"red\" is not a number|--set Cs=red"
    "--set needs NAME=VALUE, not \"Cs\"|--set Cs"
    "-o needs exactly one %d or %0Nd for the frame number, \"out/f.png\" has 0|--frames 2 --time 0:1 -o out/f.png"
    "-o needs exactly one %d or %0Nd for the frame number, \"out/f%d%d.png\" has 2|--frames 2 --time 0:1 -o out/f%d%d.png"
    "-o needs one %d or %0Nd (N from 1 to 9) for the frame number and %% for a percent sign, not \"%s\"|--frames 2 --time 0:1 -o out/%s%d.png"
    "not \"%010d\"|--frames 2 --time 0:1 -o out/%010d.png"
    "not \"%0d\"|--frames 2 --time 0:1 -o out/%0d.png"
    "not \"%5d\"|--frames 2 --time 0:1 -o out/%5d.png"
    "not \"%\"|--frames 2 --time 0:1 -o out/f%d%"
)
for c in "${values[@]}"; do
    want=${c%%|*}
    read -r -a args <<<"${c#*|}"
    out_args=(-o out/x.png)
    [[ " ${args[*]} " == *" -o "* ]] && out_args=()
    "$kvorender" plastic.kvo "${out_args[@]}" "${args[@]}" >/dev/null 2>err.txt
    status=$?
    [ $status -eq 2 ] || fail "${args[*]}: status $status, expected 2"
    [ "$(wc -l <err.txt)" -eq 1 ] || fail "${args[*]}: not one line: $(cat err.txt)"
    grep -q "^kvorender: " err.txt && grep -qF -- "$want" err.txt || fail "${args[*]}: no \"$want\" in: $(cat err.txt)"
    no_leftovers out "${args[*]}"
done

# Frames: N files, numbered as the pattern says, and nothing else.
mkdir frames
"$kvorender" plastic.kvo --size 6x6 --frames 3 --time=0:2 -o 'frames/t%%%03d.png' 2>err.txt ||
    fail "--frames: $(cat err.txt)"
[ "$(cd frames && ls)" = "$(printf 't%%000.png\nt%%001.png\nt%%002.png')" ] ||
    fail "--frames wrote: $(ls frames | tr '\n' ' ')"
[ -s err.txt ] && fail "--frames off a terminal wrote: $(cat err.txt)"
for f in frames/*; do is_png "$f" || fail "$f is no PNG"; done

# A folder that cannot be written to: no image, no temporary file.
mkdir locked
chmod a-w locked
if [ ! -w locked ]; then
    "$kvorender" plastic.kvo -o locked/x.png --size 4x4 2>err.txt
    status=$?
    [ $status -eq 2 ] || fail "read-only folder: status $status"
    grep -q "cannot create a file" err.txt || fail "read-only folder: $(cat err.txt)"
    no_leftovers locked "read-only folder"
fi
chmod u+w locked

# Killed while it writes the image: the temporary file is removed and the signal ends the
# process. Noise makes a PNG of megabytes, so the temporary file lives for milliseconds; the
# loop looks for it with the shell's own globbing, without a pause, and the kill goes out as soon
# as it shows. Should the write still win the race, the whole image is there and nothing else.
mkdir killed
cat >noisy.sl <<'SL'
surface noisy() { float r = random(); float g = random(); float b = random(); Oi = 1; Ci = color(r, g, b); }
SL
"$kelvac" noisy.sl >/dev/null 2>&1 || fail "noisy.sl does not compile"
"$kvorender" noisy.kvo -o killed/big.png --size 2000x2000 --scene plane --threads 4 2>/dev/null &
pid=$!
while kill -0 $pid 2>/dev/null; do
    compgen -G 'killed/.big.png.*' >/dev/null && break
done
compgen -G 'killed/.big.png.*' >/dev/null || echo "note: the temporary file was not seen" >&2
kill -TERM $pid 2>/dev/null
wait $pid
status=$?
if [ $status -eq 143 ]; then
    # The signal may land after the rename, while the process tears down: then the whole image
    # is there. Either way no temporary file is left.
    [ -z "$(find killed -name '.big.png.*')" ] || fail "SIGTERM while writing: left its temporary file"
    [ ! -e killed/big.png ] || is_whole_png killed/big.png || fail "SIGTERM after the rename, but no whole image"
elif [ $status -eq 0 ]; then
    is_whole_png killed/big.png || fail "finished before SIGTERM, but no image"
    [ -z "$(find killed -name '.big.png.*')" ] || fail "finished before SIGTERM, but left its temporary file"
else
    fail "SIGTERM while writing: status $status"
fi

exit $failed
