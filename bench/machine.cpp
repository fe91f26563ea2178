// Benchmarks of the shader machine, run by hand (scripts/bench.sh): the interpreter's speed in
// instructions per second on a fixed kernel of arithmetic, storage and branch instructions, and
// shading points per second (with the instructions per second they run) for each object file
// named on the command line. The kernel is laid out by hand, so the benchmark needs no compiler.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kvo.h"
#include "machine.h"
#include "native.h"
#include "opcodes.h"

namespace {

// for (i = 0; i < 1000000; i += 1) { x = x * 0.5 + i; if (x > y) y = x; else y -= 1; }
// Slots: 44 x, 45 y, 46 i, constants 47 <1000000>, 48 <0.5>, 49 <1>.
std::string kernel_object()
{
    // clang-format off
    std::vector<int> code = {
        oENDINIT,
        oPUSH, 0, 46, oPUSH, 0, 47, oGE, 0, 0,         // 1: i >= n leaves the loop (target patched below)
        oPUSH, 0, 44, oPUSH, 0, 48, oMUL, oPUSH, 0, 46, oADD, oASSIGN, 0, 44,  // 10: x = x * 0.5 + i
        oPUSH, 0, 44, oPUSH, 0, 45, oLE, 0, 0,         // 24: x <= y goes to the else (patched)
        oPUSH, 0, 44, oASSIGN, 0, 45, oJMP, 0, 0,      // 33: y = x, past the else (patched)
        oPUSH, 0, 49, oSUBEQ, 0, 45,                   // 42: y -= 1
        oPUSH, 0, 49, oADDEQ, 0, 46,                   // 48: i += 1
        oJMP, 0, 1,                                    // 54: back to the test
        oEND,                                          // 57
    };
    // clang-format on
    code[9] = 57;
    code[32] = 42;
    code[41] = 48;
    std::string text = "; version 0.3\n; shadername kernel 0\n; shadertype 0\n; requires 50\n; codesize " +
                       std::to_string(code.size()) +
                       "\n; numstrings 0\n; sym x float 44 1 1\n; sym y float 45 1 1\n; sym i float 46 1 1\n"
                       "; const float <1e+06> 47\n; const float <0.5> 48\n; const float <1> 49\n-\n";
    return text + kvo_code_text(code);
}

bool load(const std::string& text, const std::string& name, KvmProgram* program)
{
    std::vector<std::string> messages;
    if (kvm_load(text, name, program, &messages))
        return true;
    for (const std::string& m : messages)
        std::fprintf(stderr, "%s\n", m.c_str());
    return false;
}

// The argument picks the form: 0 the fast form, 1 the straightforward interpreter.
void kernel(benchmark::State& bench)
{
    KvmProgram program;
    if (!load(kernel_object(), "kernel", &program)) {
        bench.SkipWithError("the kernel does not load");
        return;
    }
    KvmScene scene = kvm_default_scene();
    KvmState state;
    state.straightforward = bench.range(0) != 0;
    long long steps = 0;
    for (auto _ : bench) {
        kvm_init_state(&state, program, scene);
        if (!kvm_run(&state)) {
            bench.SkipWithError(state.fault.c_str());
            return;
        }
        steps += state.steps;
    }
    bench.counters["insn/s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}

// One shading point per iteration, P moving along x so that noise and lights see new points.
void shade(benchmark::State& bench, const KvmProgram* program)
{
    KvmScene scene = kvm_default_scene();
    KvmState state;
    state.straightforward = bench.range(0) != 0;
    long long steps = 0, points = 0;
    for (auto _ : bench) {
        kvm_init_state(&state, *program, scene);
        kvm_set_default_point(&state);
        kvm_set_triple(&state, KVO_P, {static_cast<float>(points % 1000) * 0.001f, 0, 0});
        if (!kvm_run(&state)) {
            bench.SkipWithError(state.fault.c_str());
            return;
        }
        steps += state.steps;
        points++;
    }
    bench.counters["points/s"] = benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsRate);
    bench.counters["insn/s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}

// The loop kernel in C, one run per iteration.
void native_kernel(benchmark::State& bench)
{
    for (auto _ : bench)
        benchmark::DoNotOptimize(native_loop_kernel());
}

// bench/plastic_kernel.sl in C, at the same shading points as `shade` (the kernel reads N, I and
// Cs of kvorun's default point) under the same lights.
void native_plastic(benchmark::State& bench)
{
    KvmScene scene = kvm_default_scene();
    NativeLights lights{};
    for (const KvmLight& light : scene.lights) {
        if (light.kind != KVM_DISTANT_LIGHT)
            continue;
        int k = lights.count++;
        lights.direction[k][0] = light.direction.x, lights.direction[k][1] = light.direction.y;
        lights.direction[k][2] = light.direction.z;
        lights.color[k][0] = light.color.x, lights.color[k][1] = light.color.y,
        lights.color[k][2] = light.color.z;
    }
    native_prepare_lights(&lights);
    const float n[3] = {0, 0, -1}, i[3] = {0, 0, 5}, cs[3] = {1, 1, 1};
    float ci[3];
    long long points = 0;
    for (auto _ : bench) {
        native_plastic_kernel(&lights, n, i, cs, 0.5f, 0.5f, 0.1f, 3.14159265358979323846f / 2.0f, ci);
        benchmark::DoNotOptimize(ci);
        benchmark::ClobberMemory();
        points++;
    }
    bench.counters["points/s"] = benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(native_kernel)->Unit(benchmark::kMillisecond);
BENCHMARK(native_plastic);
BENCHMARK(kernel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // Arguments left after the benchmark's own flags are object files, one benchmark each.
    std::vector<KvmProgram> programs(argc > 1 ? argc - 1 : 0);
    for (int i = 1; i < argc; i++) {
        std::string text;
        if (!kvo_read_file(argv[i], &text) || !load(text, argv[i], &programs[i - 1])) {
            std::fprintf(stderr, "%s: cannot load the object file\n", argv[i]);
            return 1;
        }
        std::string name = argv[i];
        size_t slash = name.find_last_of('/');
        benchmark::RegisterBenchmark(("shade/" + name.substr(slash + 1)).c_str(), shade, &programs[i - 1])
            ->Arg(0)
            ->Arg(1);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
