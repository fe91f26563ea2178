// Benchmarks of the preview renderer, run by hand (scripts/bench-render.sh): one object file
// (plastic) drawn at 512x512 and encoded as a PNG in process as kvorender does it (the bands
// encoded on the render's threads as their rows are done), with 1 and 4 threads and with 1
// and 4 x 4 samples a pixel, so that the ratios the script prints come from one run. The
// whole-process times, start-up and file included, are the script's hyperfine run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kvo.h"
#include "render.h"

namespace {

KvmProgram program;

// Arguments: threads, samples along a side, and whether the PNG is encoded during the render
// (as kvorender does) or after it.
void render_png(benchmark::State& bench)
{
    RenderOptions options;
    options.width = options.height = 512;
    options.threads = static_cast<int>(bench.range(0));
    options.aa = static_cast<int>(bench.range(1));
    RenderImage image;
    std::vector<uint8_t> png;
    std::string error;
    for (auto _ : bench) {
        bool ok = bench.range(2) ? render_image(program, options, &image, &error, nullptr, &png)
                                 : render_image(program, options, &image, &error, nullptr) &&
                                       render_encode_png(image, options.threads, &png, &error);
        if (!ok) {
            bench.SkipWithError(error.c_str());
            return;
        }
    }
}

// The studio's quick pass: 64x64 pixels on one thread a core, no PNG. A pass this small is
// mostly the cost of setting its threads to work.
void quick_pass(benchmark::State& bench)
{
    RenderOptions options;
    options.width = options.height = 64;
    RenderImage image;
    std::string error;
    for (auto _ : bench)
        if (!render_image(program, options, &image, &error, nullptr)) {
            bench.SkipWithError(error.c_str());
            return;
        }
}

}  // namespace

BENCHMARK(quick_pass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(render_png)
    ->ArgNames({"threads", "aa", "during"})
    ->Args({1, 1, 1})
    ->Args({4, 1, 1})
    ->Args({4, 4, 1})
    ->Args({1, 1, 0})
    ->Args({4, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    std::string text;
    std::vector<std::string> messages;
    if (argc != 2 || !kvo_read_file(argv[1], &text) || !kvm_load(text, argv[1], &program, &messages)) {
        std::fprintf(stderr, "usage: kvorender_bench [benchmark flags] PLASTIC.kvo\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
