#!/usr/bin/env bash
# Whole-run timings of kelvac, run by hand: one hyperfine run of the process floor (a static
# no-op program, so that the floor pays the same start-up as the statically linked compiler),
# kelvac and cpp on a typical shader, and kelvac on the large generated shader, so the ratios
# compare runs made under the same load; then the peak memory of kelvac on the large shader.
# kelvac writes to /dev/null here: replacing an old object file costs the disk, not the compiler.
# Usage: scripts/bench.sh [build-dir]   (default build; it is configured and built as needed)
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}

# hyperfine and GNU time, installed with apt-get where it can (as root, or through sudo
# without a password), like scripts/setup.sh does for the build packages.
missing=()
command -v hyperfine >/dev/null 2>&1 || missing+=(hyperfine)
[ -n "$(type -P time)" ] || missing+=(time)
command -v cpp >/dev/null 2>&1 || missing+=(cpp)
[ -e /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
# The machine's kernels are compared with Lua's interpreter and LuaJIT's.
command -v lua5.4 >/dev/null 2>&1 || missing+=(lua5.4)
command -v luajit >/dev/null 2>&1 || missing+=(luajit)
if [ ${#missing[@]} -gt 0 ]; then
    echo "The benchmarks need these Debian packages: ${missing[*]}"
    apt_get=()
    if command -v apt-get >/dev/null 2>&1; then
        if [ "$(id -u)" -eq 0 ]; then
            apt_get=(apt-get)
        elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
            apt_get=(sudo -n apt-get)
        fi
    fi
    installed=false
    if [ ${#apt_get[@]} -gt 0 ]; then
        echo "Installing them with apt-get..."
        export DEBIAN_FRONTEND=noninteractive
        install=("${apt_get[@]}" install -y --no-install-recommends "${missing[@]}")
        if "${install[@]}" || { "${apt_get[@]}" update && "${install[@]}"; }; then
            installed=true
        fi
    fi
    if [ "$installed" != true ]; then
        echo "Please install them, for example with:" >&2
        echo "    sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
fi

. scripts/lib.sh
configure_build "$build" "$(nproc 2>/dev/null || echo 2)" kelvac kelvac_bench kvm_bench kelvac-lsp kelvac_lsp_bench
kelvac=$(cd "$build" && pwd)/kelvac
echo "build: $build ($(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")), $(nproc) cores"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$build/kelvac_bench" --write-large="$scratch/large.sl"
cp examples/plastic.sl "$scratch/plastic.sl"
floor=/bin/true
printf 'int main(void) { return 0; }\n' >"$scratch/noop.c"
if cc -O2 -static -o "$scratch/noop" -x c "$scratch/noop.c" 2>/dev/null ||
    c++ -O2 -static -o "$scratch/noop" -x c++ "$scratch/noop.c" 2>/dev/null; then
    floor="$scratch/noop"
else
    echo "no static no-op could be linked: the floor is /bin/true, a dynamic program"
fi

# kelvac reads its source itself: no preprocessor run.
unset KELVACPP KELVACPP_PARAM
cd "$scratch"
"$kelvac" large.sl 2>/dev/null || { echo "kelvac failed on the large shader" >&2; exit 1; }
echo "large shader: $(wc -c <large.sl) bytes of source, $(sed -n 's/^; codesize //p' large.kvo) bytes of code"

# -N runs the commands without a shell, so the floor is one fork and exec.
hyperfine -N --warmup 20 --min-runs 300 --export-csv times.csv \
    --command-name no-op "$floor" \
    --command-name "kelvac plastic.sl" "$kelvac -o/dev/null plastic.sl" \
    --command-name "cpp plastic.sl" "cpp plastic.sl" \
    --command-name "kelvac large.sl" "$kelvac -o/dev/null large.sl"

# The median of each command, in seconds, by its position in the run.
median() { awk -F, -v row="$1" 'NR == row + 1 { print $4 }' times.csv; }
t_true=$(median 1)
t_typical=$(median 2)
t_cpp=$(median 3)
t_large=$(median 4)

# GNU time's %M: the maximum resident set size in KB.
"$(type -P time)" -f %M -o rss.txt "$kelvac" large.sl 2>/dev/null
peak_kb=$(tail -n 1 rss.txt)

echo
echo "Medians:"
awk -v t="$t_true" -v k="$t_typical" -v c="$t_cpp" -v l="$t_large" -v m="$peak_kb" 'BEGIN {
    printf "  no-op              %8.3f ms\n", t * 1000
    printf "  kelvac plastic.sl  %8.3f ms\n", k * 1000
    printf "  cpp plastic.sl     %8.3f ms\n", c * 1000
    printf "  kelvac large.sl    %8.3f ms\n", l * 1000
    printf "kelvac/no-op on plastic.sl: %.2fx (target at most 1.3x)  %s\n", k / t,
           k / t <= 1.3 ? "met" : "MISSED"
    printf "kelvac/cpp on plastic.sl:   %.2fx\n", k / c
    printf "kelvac/no-op on large.sl:   %.2fx (target at most 4x)  %s\n", l / t, l / t <= 4 ? "met" : "MISSED"
    printf "peak memory on large.sl: %.1f MB (%d KB, target under 16 MB)  %s\n", m / 1024, m,
           m < 16 * 1024 ? "met" : "MISSED"
}'
echo "in process, and the growth with the input size: $build/kelvac_bench --benchmark_filter=compile_large"

# Scanning is linear for every token: one token of 4 MB against the same bytes in short lines.
"$(dirname "$kelvac")/kelvac_bench" --benchmark_filter=scan_long_token --benchmark_out=long.csv \
    --benchmark_out_format=csv >/dev/null 2>&1
echo
echo "Long tokens, 4 MB as one token against the same bytes in lines of 64 (target at most 2x):"
awk -F, '
    /^"BM_scan_long_token\// { split($1, part, "/"); kind = part[2]; whole = part[3] + 0;
                               time[kind, whole] = $3 }
    END {
        split("line comment,string constant,identifier,line-marker name", names, ",")
        for (k = 0; k < 4; k++) {
            ratio = time[k, 1] / time[k, 0]
            printf "  %-18s %8.1f ms against %8.1f ms: %.2fx  %s\n", names[k + 1], time[k, 1],
                   time[k, 0], ratio, ratio <= 2 ? "met" : "MISSED"
        }
    }' long.csv
# The shader machine: instructions per second on a fixed kernel of arithmetic, storage and
# branches, and shading points per second for each example at kvorun's default point, in both
# forms (/0 the fast form, /1 the straightforward interpreter).
mkdir machine
cp -R "$root/examples/." machine/
cp "$root/bench/plastic_kernel.sl" machine/
(
    cd machine
    for f in *.sl; do KELVACPP=cpp "$kelvac" "$f" >/dev/null 2>&1 || echo "kelvac failed on $f" >&2; done
)
kvm_bench=$(dirname "$kelvac")/kvm_bench
echo
"$kvm_bench" machine/*.kvo

# The targets, each a ratio of medians measured in one run on one core: the loop kernel and the
# plastic-like kernel (bench/plastic_kernel.sl) against their C versions (bench/native.c), and
# the fast form against the straightforward one; Lua's figures beside them where it is installed.
pin=()
command -v taskset >/dev/null 2>&1 && pin=(taskset -c "$(($(nproc) - 1))")
"${pin[@]}" "$kvm_bench" machine/plastic_kernel.kvo --benchmark_repetitions=9 \
    --benchmark_report_aggregates_only=true --benchmark_format=json \
    --benchmark_filter='native|kernel|shade/plastic_kernel' >ratios.json 2>/dev/null
median_ns() {  # the median time of one benchmark, in nanoseconds, from the JSON report
    awk -v name="\"$1_median\"," '
        $1 == "\"name\":" { current = $2 }
        $1 == "\"real_time\":" { t = $2 + 0 }
        $1 == "\"time_unit\":" && current == name {
            if ($2 ~ /ms/) t *= 1e6; else if ($2 ~ /us/) t *= 1e3
            print t }' ratios.json
}
c_loop=$(median_ns native_kernel)
c_point=$(median_ns native_plastic)
fast_loop=$(median_ns kernel/0)
plain_loop=$(median_ns kernel/1)
fast_point=$(median_ns shade/plastic_kernel.kvo/0)
plain_point=$(median_ns shade/plastic_kernel.kvo/1)
lua_line() {  # NAME COMMAND...: the median of the loop kernel and of one point
    local name=$1
    shift
    if command -v "$1" >/dev/null 2>&1; then
        local loop point
        loop=$("${pin[@]}" "$@" "$root/bench/kernels.lua" loop 5 2>/dev/null)
        point=$("${pin[@]}" "$@" "$root/bench/kernels.lua" plastic 5 2>/dev/null)
        awk -v n="$name" -v l="$loop" -v p="$point" \
            'BEGIN { printf "  %-20s %10.2f ms %10.1f ns\n", n, l * 1e3, p * 1e9 }'
    fi
}
echo
echo "Medians (loop kernel per run, plastic-like kernel per point):"
awk -v cl="$c_loop" -v cp="$c_point" -v fl="$fast_loop" -v fp="$fast_point" -v sl="$plain_loop" \
    -v sp="$plain_point" 'BEGIN {
    printf "  %-20s %10.2f ms %10.1f ns\n", "C -O2", cl / 1e6, cp
    printf "  %-20s %10.2f ms %10.1f ns\n", "machine, fast", fl / 1e6, fp
    printf "  %-20s %10.2f ms %10.1f ns\n", "machine, plain", sl / 1e6, sp
}'
lua_line "Lua 5.4" lua5.4
lua_line "LuaJIT interpreter" luajit -joff
lua_line "LuaJIT" luajit
awk -v cl="$c_loop" -v cp="$c_point" -v fl="$fast_loop" -v fp="$fast_point" -v sp="$plain_point" 'BEGIN {
    printf "plastic-like kernel, fast form / C:          %.2fx (target at most 2x)  %s\n", fp / cp,
           (fp / cp <= 2 ? "met" : "MISSED")
    printf "loop kernel, fast form / C:                  %.2fx (target at most 4x)  %s\n", fl / cl,
           (fl / cl <= 4 ? "met" : "MISSED")
    printf "plastic-like kernel, straightforward / fast: %.2fx (target at least 2.5x)  %s\n", sp / fp,
           (sp / fp >= 2.5 ? "met" : "MISSED")
}'

# The language server: didChange to publishDiagnostics at --debounce 0 against kelvac alone on the
# same text (target at most 1.5x), and the compiles that each debounce starts for a key held down.
echo
"$(dirname "$kelvac")/kelvac_lsp_bench" "$(dirname "$kelvac")/kelvac-lsp" "$kelvac" plastic.sl large.sl
