// Benchmarks of the compiler's phases, run by hand: the scanner's throughput, whole in-process
// compiles of a generated shader that nearly fills the code buffer and of a typical shader, and
// the growth of the compile time from half to full size. A compile error ends the process, so
// every generated source is a valid shader. With --write-large=FILE (or --write-half=FILE) the
// program writes the generated source for the whole-run timings of scripts/bench.sh instead.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver.h"
#include "gener.h"
#include "gram.hpp"
#include "shdrglob.h"
#include "shmem.h"
#include "tokens.h"

#ifndef KELVAC_SOURCE_DIR
#define KELVAC_SOURCE_DIR "."
#endif

namespace {

// Blocks of the large shader. Each block is a scope of its own, so its 55 symbols leave the
// active stack (1000 entries) at its closing brace. A block compiles to about 340 bytes: this
// many fill some 15900 of the 16384 bytes of the code buffer. The count is even, so that the
// half-size shader is exactly half; two more would not fit.
constexpr int large_blocks = 46;

// Scanner input: copies of a comment- and token-heavy chunk up to about this many bytes.
constexpr std::size_t scan_text_bytes = 4 << 20;

// A number no other place of the large shader writes, so that each one is a constant of its own.
std::string unique_number(int* serial)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d.5", ++*serial);
    return buf;
}

// One block: floats with initial values, floats without, a colour, and statements that read
// them through operators, a condition, a loop, built-ins and an inlined helper call.
void append_block(std::string* out, int b, int* serial)
{
    char buf[512];
    std::string a = "a" + std::to_string(b) + "_";
    std::string t = "t" + std::to_string(b) + "_";
    std::string c = "c" + std::to_string(b);

    std::snprintf(buf, sizeof buf, "    /* block %d: local weights and a tint */\n    {\n", b);
    *out += buf;
    for (int row = 0; row < 6; row++) {
        *out += "        float ";
        for (int k = 0; k < 5; k++) {
            int n = row * 5 + k;
            *out += a + std::to_string(n) + " = " + unique_number(serial) + (k < 4 ? ", " : ";\n");
        }
    }
    for (int row = 0; row < 4; row++) {
        *out += "        float ";
        for (int k = 0; k < 6; k++) {
            int n = row * 6 + k;
            *out += t + std::to_string(n) + (k < 5 ? ", " : ";  // scratch\n");
        }
    }
    std::string red = unique_number(serial);
    std::string green = unique_number(serial);
    std::string blue = unique_number(serial);
    *out += "        color " + c + " = color(" + red + ", " + green + ", " + blue + ");\n";

    const char* A = a.c_str();
    const char* T = t.c_str();
    const char* C = c.c_str();
    std::snprintf(buf, sizeof buf,
                  "        %s0 = %s0 * %s1 + %s2 / %s3;\n"
                  "        if (%s0 > %s4 && %s0 < %s5)\n"
                  "            Ci += %s * %s0;\n"
                  "        else\n"
                  "            Ci -= %s * %s6;\n",
                  T, A, A, A, A, T, A, T, A, C, T, C, A);
    *out += buf;
    std::snprintf(buf, sizeof buf,
                  "        for (%s1 = 0; %s1 < %s7; %s1 += 1)\n"
                  "            %s2 += noise(P * %s1) * %s8;\n"
                  "        Oi = mix(Oi, %s, clamped(%s2, %s9, %s10));\n"
                  "    }\n",
                  T, T, A, T, T, T, A, C, T, A, A);
    *out += buf;
}

std::string large_shader(int blocks)
{
    std::string out =
        "/* Generated: many small blocks of declarations and statements. */\n"
        "float clamped(float x; float lo; float hi)\n"
        "{\n"
        "    float r = x;\n"
        "    if (r < lo)\n"
        "        r = lo;\n"
        "    if (r > hi)\n"
        "        r = hi;\n"
        "    return r;\n"
        "}\n"
        "\n"
        "surface large(float Ka = 1, Kd = 0.5; color tint = 1)\n"
        "{\n";
    int serial = 0;
    for (int b = 0; b < blocks; b++)
        append_block(&out, b, &serial);
    out += "    Ci = Ci * tint * (Ka + Kd);\n}\n";
    return out;
}

// Text for the scanner alone; it need not parse. Every kind of token and both kinds of comment
// appear, with numbers and names that differ from copy to copy.
std::string scan_text()
{
    std::string out;
    char buf[1024];
    for (int n = 0; out.size() < scan_text_bytes; n++) {
        std::snprintf(buf, sizeof buf,
                      "/* Block comment %d: the scanner skips it character by character,\n"
                      "   across lines. */\n"
                      "// line comment %d with some words in it\n"
                      "# %d \"part%d.sl\"\n"
                      "    float weight_%d = %d.25e-3, other%d = .5 * PI;\n"
                      "    color tint%d = color(0.1, 0.2, %d.0);\n"
                      "    if (weight_%d >= other%d && tint%d != Cs || !(u <= v))\n"
                      "        Ci += tint%d * smoothstep(0, 1, noise(P * %d)) / 2;\n"
                      "    printf(\"value %%f\\n\", weight_%d); x -= 1; y *= 2; z /= 3;\n",
                      n, n, n + 1, n % 7, n, n, n, n, n, n, n, n, n, n, n);
        out += buf;
    }
    return out;
}

std::string read_file(const char* path)
{
    std::string text;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "Error: Can't open input file %s\n", path);
        std::exit(1);
    }
    char buf[8192];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    return text;
}

// A stream that holds the text, read from the start by every iteration after a rewind.
FILE* text_stream(const std::string& text)
{
    FILE* f = std::tmpfile();
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
        std::fprintf(stderr, "Error: Can't create temporary file\n");
        std::exit(1);
    }
    std::rewind(f);
    return f;
}

FILE* null_output()
{
    static FILE* sink = std::fopen("/dev/null", "w");
    return sink;
}

// One whole compile as the driver runs it, from a fresh state, with the object file thrown away.
void compile_stream(FILE* source, const char* name)
{
    sh_release_mem();
    reset_compiler();
    std::rewind(source);
    yyrestart(source);
    cur_input_file = strsave(name);
    output_file = null_output();
    compile_input();
}

int count_symbols()
{
    int n = 0;
    for (sym* bucket : symtab)
        for (sym* s = bucket; s != nullptr; s = s->next)
            n++;
    return n;
}

int count_constants()
{
    int n = 0;
    for (cnst* c = cnsts; c != nullptr; c = c->next)
        n++;
    return n;
}

// Times the scanner over the text from a fresh start each time; returns the tokens of a scan.
long time_scanning(benchmark::State& state, const std::string& text)
{
    FILE* f = text_stream(text);
    long tokens = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sh_release_mem();
        std::rewind(f);
        yyrestart(f);
        lineno = 1;
        cur_input_file = strsave("scan.sl");
        state.ResumeTiming();
        long n = 0;
        while (yylex() > 0)
            n++;
        benchmark::DoNotOptimize(n);
        tokens = n;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    std::fclose(f);
    return tokens;
}

void BM_scan(benchmark::State& state)
{
    std::string text = scan_text();
    long tokens = time_scanning(state, text);
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["input_bytes"] = static_cast<double>(text.size());
}

// Long tokens: one token of 4 MB (a line comment, a string constant, an identifier or a
// line marker's name) against the same bytes as lines of 64-byte tokens. Scanning is linear
// when the two take about the same time; a scanner that rescans a long token from its start
// after every refill takes seconds for the one long token.
enum LongTokenKind { long_comment, long_string, long_identifier, long_marker_name };

std::string long_token_text(int kind, bool one_token)
{
    const std::size_t body = one_token ? scan_text_bytes : 60;
    const std::size_t lines = one_token ? 1 : scan_text_bytes / 64;
    std::string token(body, 'x');
    std::string line;
    switch (kind) {
    case long_comment: line = "//" + token + "\n"; break;
    case long_string: line = "\"" + token + "\"\n"; break;
    case long_identifier: line = "x" + token + "\n"; break;
    default: line = "# 1 \"" + token + "\"\n"; break;
    }
    std::string out;
    out.reserve(line.size() * lines);
    for (std::size_t i = 0; i < lines; i++)
        out += line;
    return out;
}

void BM_scan_long_token(benchmark::State& state)
{
    time_scanning(state, long_token_text(static_cast<int>(state.range(0)), state.range(1) == 1));
}

// The counters show how full the code buffer is and how many symbols and constants the
// compile installed.
void set_compile_counters(benchmark::State& state, std::size_t input_bytes)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input_bytes));
    state.counters["code_bytes"] = get_dot();
    state.counters["symbols"] = count_symbols();
    state.counters["constants"] = count_constants();
    state.counters["input_bytes"] = static_cast<double>(input_bytes);
}

void BM_compile_large(benchmark::State& state)
{
    std::string text = large_shader(static_cast<int>(state.range(0)));
    FILE* f = text_stream(text);
    for (auto _ : state)
        compile_stream(f, "large.sl");
    set_compile_counters(state, text.size());
    std::fclose(f);
}

void BM_compile_typical(benchmark::State& state)
{
    std::string text = read_file(KELVAC_SOURCE_DIR "/examples/plastic.sl");
    FILE* f = text_stream(text);
    for (auto _ : state)
        compile_stream(f, "plastic.sl");
    set_compile_counters(state, text.size());
    std::fclose(f);
}

BENCHMARK(BM_scan)->Unit(benchmark::kMillisecond);
// Arguments: the kind of token (comment, string, identifier, marker name), then 1 for one
// token of 4 MB or 0 for the same bytes in short lines.
BENCHMARK(BM_scan_long_token)
    ->ArgsProduct({{long_comment, long_string, long_identifier, long_marker_name}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_compile_large)
    ->ArgName("blocks")
    ->Arg(large_blocks / 2)
    ->Arg(large_blocks)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_compile_typical)->Unit(benchmark::kMicrosecond);

// Remembers the time per iteration of the large compile at both sizes, for the growth line;
// with --benchmark_repetitions the median of the repetitions.
struct growth_reporter : benchmark::ConsoleReporter {
    explicit growth_reporter(OutputOptions options) : ConsoleReporter(options) {}

    double half_time = 0;
    double full_time = 0;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!median && (run.run_type != Run::RT_Iteration || run.iterations == 0))
                continue;
            double* time = nullptr;
            if (run.run_name.function_name != "BM_compile_large")
                continue;
            if (run.run_name.args == "blocks:" + std::to_string(large_blocks / 2))
                time = &half_time;
            else if (run.run_name.args == "blocks:" + std::to_string(large_blocks))
                time = &full_time;
            if (time != nullptr && (median || *time == 0))
                *time = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

bool write_source(const char* path, const std::string& text)
{
    FILE* f = std::fopen(path, "w");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// --write-large=FILE and --write-half=FILE; returns -1 when there are none, else the status.
int write_sources(int argc, char** argv)
{
    int status = -1;
    for (int i = 1; i < argc; i++) {
        const char* path = nullptr;
        int blocks = 0;
        if (std::strncmp(argv[i], "--write-large=", 14) == 0) {
            path = argv[i] + 14;
            blocks = large_blocks;
        } else if (std::strncmp(argv[i], "--write-half=", 13) == 0) {
            path = argv[i] + 13;
            blocks = large_blocks / 2;
        } else {
            continue;
        }
        if (!write_source(path, large_shader(blocks))) {
            std::fprintf(stderr, "Error: Can't write output file %s\n", path);
            return 1;
        }
        status = 0;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    int status = write_sources(argc, argv);
    if (status >= 0)
        return status;

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The table always goes to the console; --benchmark_out=FILE still writes JSON.
    growth_reporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                   : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.half_time > 0 && reporter.full_time > 0)
        std::printf("growth: compile_large full/half = %.2fx (linear is 2.0x, at most 2.2x)\n",
                    reporter.full_time / reporter.half_time);
    // The time unit of the large compile is microseconds (see its registration above).
    if (reporter.full_time > 0)
        std::printf("near-limit compile in process: %.3f ms (target under 1.5 ms)  %s\n",
                    reporter.full_time / 1000, reporter.full_time < 1500 ? "met" : "MISSED");
    benchmark::Shutdown();
    return 0;
}
