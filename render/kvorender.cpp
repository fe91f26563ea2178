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

#include "kvo_lines.h"
#include "options.h"
#include "render.h"

namespace {

constexpr int MAX_THREADS = 1024;

const char USAGE[] =
    "usage: kvorender FILE.kvo -o OUT.png [--size WxH] [--param NAME=VALUE]... [--scene sphere|plane] "
    "[--threads N] [--pixel-steps N]\n"
    "                 [--show NAME [--range LO:HI]] [--float FILE.pfm]\n"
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

// The first faulted pixel in row order: the fault at its source line when the object has a line
// table, where the pixel's camera ray met the scene, and the kvorun command that shades it again.
void report_fault(const char* file, const RenderImage& image, const RenderOptions& options)
{
    const RenderFault& f = image.fault;
    std::string report =
        kvo_fault_report(kvo_lines_for("kvorender", file), f.position, kvo_fault_what(f.message));
    const char* plural = image.fault_count == 1 ? "" : "s";
    if (report.empty())
        std::fprintf(stderr,
                     "kvorender: %s: run-time fault at %lld pixel%s (magenta in the image), first at %s\n",
                     file, image.fault_count, plural, f.message.c_str());
    else
        std::fprintf(stderr,
                     "kvorender: %s: run-time fault at %lld pixel%s (magenta in the image), the first:\n%s",
                     file, image.fault_count, plural, report.c_str());
    std::fprintf(stderr, "kvorender: the first is pixel (%d, %d): s = %g, t = %g, P = (%g, %g, %g)\n", f.x,
                 f.y, f.s, f.t, f.p.x, f.p.y, f.p.z);
    // A name that begins with "-" would read as an option.
    std::string object = file[0] == '-' ? std::string("./") + file : std::string(file);
    std::string command = "kvorun " + render_shell_quote(object) + " --pixel " + std::to_string(f.x) + "," +
                          std::to_string(f.y);
    for (const std::string& arg : render_scene_arguments(options))
        command += " " + render_shell_quote(arg);
    std::fprintf(stderr, "kvorender: reproduce it with: %s\n", command.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    const char* file = nullptr;
    std::string out, pfm;
    RenderOptions options;
    KvoOptions args("kvorender", USAGE, argc, argv);
    while (args.next()) {
        std::string value;
        if (args.option("-o", &out)) {
            if (out.empty())
                args.usage_error("-o needs a file name");
        } else if (render_scene_option(args, &options)) {
            // read into options
        } else if (args.option("--float", &pfm, "FILE.pfm")) {
            if (pfm.empty())
                args.usage_error("--float needs a file name");
        } else if (args.option("--threads", &value)) {
            if (!render_parse_int(value, MAX_THREADS, &options.threads))
                args.usage_error("--threads needs a number of threads from 1 to 1024, not \"" + value + "\"");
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
    if (!render_check_output(out, &message) || (!pfm.empty() && !render_check_output(pfm, &message)))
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
    if (!render_write_png(image, out, &message) || (!pfm.empty() && !render_write_pfm(image, pfm, &message)))
        error(message);
    if (image.range_auto && image.range_found) {
        std::fprintf(stderr, "kvorender: %s ranges over %.9g:%.9g (black to white)\n", options.show.c_str(),
                     image.range_lo, image.range_hi);
        // The command that reproduces a pixel draws it over the same range.
        options.range_given = true;
        options.range_lo = image.range_lo;
        options.range_hi = image.range_hi;
    } else if (image.range_auto) {
        std::fprintf(stderr, "kvorender: %s has no finite value where the shape is hit\n",
                     options.show.c_str());
    }
    if (image.fault_count > 0) {
        report_fault(file, image, options);
        return 1;
    }
    return 0;
}
