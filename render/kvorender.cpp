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

#include "render.h"

namespace {

constexpr int MAX_SIDE = 16384;            // pixels along one side
constexpr long long MAX_PIXELS = 1 << 26;  // pixels in all, to bound the memory of the image
constexpr int MAX_THREADS = 1024;

const char USAGE[] =
    "usage: kvorender FILE.kvo -o OUT.png [--size WxH] [--param NAME=VALUE]... [--scene sphere|plane] "
    "[--threads N] [--pixel-steps N]\n";

[[noreturn]] void usage_error(const std::string& message)
{
    std::fprintf(stderr, "kvorender: %s\n%s", message.c_str(), USAGE);
    std::exit(2);
}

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

// The value of an option given as "--name VALUE", "--name=VALUE" (or "-oVALUE" for -o).
std::string option_value(int argc, char** argv, int* i, const std::string& arg, const std::string& name)
{
    if (arg.size() > name.size()) {
        size_t skip = name.size() + (arg[name.size()] == '=' && name.size() > 2 ? 1 : 0);
        return arg.substr(skip);
    }
    if (*i + 1 >= argc)
        usage_error(name + " needs a value");
    return argv[++*i];
}

bool is_option(const std::string& arg, const std::string& name)
{
    if (arg.compare(0, name.size(), name) != 0)
        return false;
    return arg.size() == name.size() || name.size() == 2 || arg[name.size()] == '=';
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
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::printf("%s", USAGE);
            return 0;
        }
        if (is_option(arg, "-o")) {
            out = option_value(argc, argv, &i, arg, "-o");
            if (out.empty())
                usage_error("-o needs a file name");
        } else if (is_option(arg, "--size")) {
            std::string size = option_value(argc, argv, &i, arg, "--size");
            if (!parse_size(size, &options.width, &options.height))
                usage_error("--size needs WIDTHxHEIGHT, each 1 to 16384 and 67108864 pixels at most, not \"" +
                            size + "\"");
        } else if (is_option(arg, "--scene")) {
            std::string scene = option_value(argc, argv, &i, arg, "--scene");
            if (scene == "sphere")
                options.shape = RENDER_SPHERE;
            else if (scene == "plane")
                options.shape = RENDER_PLANE;
            else
                usage_error("--scene is sphere or plane, not \"" + scene + "\"");
        } else if (is_option(arg, "--threads")) {
            std::string count = option_value(argc, argv, &i, arg, "--threads");
            if (!parse_int(count, MAX_THREADS, &options.threads))
                usage_error("--threads needs a number of threads from 1 to 1024, not \"" + count + "\"");
        } else if (is_option(arg, "--pixel-steps")) {
            std::string count = option_value(argc, argv, &i, arg, "--pixel-steps");
            char* end = nullptr;
            errno = 0;
            long long steps = std::strtoll(count.c_str(), &end, 10);
            if (count.empty() || count[0] < '0' || count[0] > '9' || *end != '\0' || errno == ERANGE || steps < 1)
                usage_error("--pixel-steps needs a positive number of instructions, not \"" + count + "\"");
            options.pixel_steps = steps;
        } else if (is_option(arg, "--param")) {
            std::string assignment = option_value(argc, argv, &i, arg, "--param");
            size_t eq = assignment.find('=');
            if (eq == std::string::npos || eq == 0)
                usage_error("--param needs NAME=VALUE, not \"" + assignment + "\"");
            options.params.push_back({assignment.substr(0, eq), assignment.substr(eq + 1)});
        } else if (arg.size() > 1 && arg[0] == '-') {
            usage_error("unknown option " + arg);
        } else if (file) {
            usage_error("one object file at a time");
        } else {
            file = argv[i];
        }
    }
    if (!file)
        usage_error("no object file");
    if (out.empty())
        usage_error("no image file: give -o OUT.png");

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
