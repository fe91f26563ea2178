# Sourced by the benchmark scripts from the top of the worktree, never run.

# configure_build BUILD JOBS TARGET...: configures BUILD and builds the targets with JOBS jobs. A
# fresh build folder gets optimised code; an existing one keeps its build type.
configure_build() {
    local build=$1 jobs=$2
    shift 2
    if [ ! -e "$build/CMakeCache.txt" ]; then
        cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    else
        cmake -S . -B "$build" >/dev/null
    fi
    cmake --build "$build" --target "$@" -j "$jobs" >/dev/null
}
