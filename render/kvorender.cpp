// kvorender: draws a compiled shader on a lit sphere or plane (or, for an iso_function shader, its
// zero surface) and writes a PNG. Status 0 for a clean image, 1 when the shader faulted at some
// pixels (they are magenta in the image), 2 when no image was written.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "options.h"
#include "render.h"

namespace {

constexpr int MAX_SIDE = 16384;            // pixels along one side
constexpr long long MAX_PIXELS = 1 << 26;  // pixels in all, to bound the memory of the image
constexpr int MAX_THREADS = 1024;

const char USAGE[] =
    "usage: kvorender FILE.kvo -o OUT.png [--size WxH] [--param NAME=VALUE]... [--scene sphere|plane] "
    "[--threads N] [--pixel-steps N]\n"
    "       kvorender --help | --version\n";

[[noreturn]] void error(const std::string& message)
{
    std::fprintf(stderr, "kvorender: %s\n", message.c_str());
    std::exit(2);
}

// Only async-signal-safe calls: remove the half-written image, then die of the signal.
void on_signal(int sig)
{
    const char* pending = render_pending_file();
    if (pending[0])
        unlink(pending);
    signal(sig, SIG_DFL);
    raise(sig);
}

bool parse_int(const std::string& text, int max, int* out)
{
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < 1 || value > max)
        return false;
    *out = static_cast<int>(value);
    return true;
}

bool parse_size(const std::string& text, int* width, int* height)
{
    size_t x = text.find('x');
    if (x == std::string::npos)
        return false;
    return parse_int(text.substr(0, x), MAX_SIDE, width) && parse_int(text.substr(x + 1), MAX_SIDE, height) &&
           static_cast<long long>(*width) * *height <= MAX_PIXELS;
}

void show_progress(const std::atomic<int>* rows_done, const std::atomic<bool>* finished, int height)
{
    int shown = -1;
    while (!finished->load()) {
        int rows = rows_done->load();
        if (rows != shown) {
            std::fprintf(stderr, "\rkvorender: %d of %d rows (%d%%)", rows, height, rows * 100 / height);
            shown = rows;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "\r\033[K");
}

}  // namespace

int main(int argc, char** argv)
{
    const char* file = nullptr;
    std::string out;
    RenderOptions options;
    KvoOptions args("kvorender", USAGE, argc, argv);
    while (args.next()) {
        std::string value;
        if (args.option("-o", &out)) {
            if (out.empty())
                args.usage_error("-o needs a file name");
        } else if (args.option("--size", &value)) {
            if (!parse_size(value, &options.width, &options.height))
                args.usage_error(
                    "--size needs WIDTHxHEIGHT, each 1 to 16384 and 67108864 pixels at most, not \"" + value +
                    "\"");
        } else if (args.option("--scene", &value)) {
            if (value == "sphere")
                options.shape = RENDER_SPHERE;
            else if (value == "plane")
                options.shape = RENDER_PLANE;
            else
                args.usage_error("--scene is sphere or plane, not \"" + value + "\"");
        } else if (args.option("--threads", &value)) {
            if (!parse_int(value, MAX_THREADS, &options.threads))
                args.usage_error("--threads needs a number of threads from 1 to 1024, not \"" + value + "\"");
        } else if (args.option("--pixel-steps", &value)) {
            if (!kvo_parse_count(value, &options.pixel_steps))
                error(
                    "--pixel-steps needs a positive number of instructions up to 9223372036854775807, not "
                    "\"" +
                    value + "\"");
        } else if (args.option("--param", &value)) {
            size_t eq = value.find('=');
            if (eq == std::string::npos || eq == 0)
                args.usage_error("--param needs NAME=VALUE, not \"" + value + "\"");
            options.params.push_back({value.substr(0, eq), value.substr(eq + 1)});
        } else if (!args.is_operand()) {
            args.unknown();
        } else if (file) {
            args.usage_error("one object file at a time");
        } else {
            file = args.arg();
        }
    }
    if (!file)
        args.usage_error("no object file");
    if (out.empty())
        args.usage_error("no image file: give -o OUT.png");

    KvmProgram program;
    if (!kvm_load_file("kvorender", file, &program))
        return 2;
    std::string message;
    // Before the render, as for an option: an image that cannot be written is not worth rendering.
    if (!render_check_output(out, &message))
        error(message);

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);

    RenderImage image;
    std::atomic<int> rows_done(0);
    std::atomic<bool> finished(false);
    std::thread progress;
    if (isatty(STDERR_FILENO))
        progress = std::thread(show_progress, &rows_done, &finished, options.height);
    bool rendered = render_image(program, options, &image, &message, &rows_done);
    finished = true;
    if (progress.joinable())
        progress.join();
    if (!rendered)
        error(message);
    if (!render_write_png(image, out, &message))
        error(message);
    if (image.fault_count > 0) {
        std::fprintf(stderr,
                     "kvorender: %s: run-time fault at %lld pixel%s (magenta in the image), first at %s\n",
                     file, image.fault_count, image.fault_count == 1 ? "" : "s", image.first_fault.c_str());
        return 1;
    }
    return 0;
}
