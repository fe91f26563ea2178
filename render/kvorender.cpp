// kvorender: draws a compiled shader on a lit sphere or plane (or, for an iso_function shader, its
// zero surface) and writes a PNG, or a numbered PNG for each frame of a time range. Status 0 for
// clean images, 1 when the shader faulted at some pixels (they are magenta in the image), 2 when
// no image was written (or, for frames, when one could not be).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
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
constexpr int MAX_FRAMES = 100000;  // frames one run writes

const char USAGE[] =
    "usage: kvorender FILE.kvo -o OUT.png [options]\n"
    "       kvorender --help | --version\n"
    "  -o OUT.png              the image to write (with --frames: a name holding %d or %0Nd)\n"
    "  --size WxH              image size in pixels (256x256)\n"
    "  --scene sphere|plane    the shape a surface shader is drawn on (sphere)\n"
    "  --param NAME=VALUE      set a shader parameter after its default\n"
    "  --set NAME=VALUE        a built-in's starting value (Cs, Os, time...), before the defaults\n"
    "  --aa N                  N x N jittered samples a pixel, 1 to 16 (1: the pixel's centre)\n"
    "  --orbit AZ,EL           camera azimuth and elevation in degrees around the object (0,30)\n"
    "  --distance D            camera distance from the object's centre (3.5)\n"
    "  --fov DEG               field of view across the shorter side, in degrees (45)\n"
    "  --up y|z                the object's up axis (y)\n"
    "  --time T                the built-in time (0)\n"
    "  --frames N --time A:B   N images at times A to B, numbered from 0 in the -o name\n"
    "  --background checker|black|white|R,G,B|gradient\n"
    "                          what a ray that meets nothing sees (checker)\n"
    "  --lights FILE           the light rig from a JSON file (the default rig)\n"
    "  --pixel-steps N         instructions one pixel's (one sample's) ray tree may run (10000000)\n"
    "  --show NAME             draw the variable NAME in place of Ci (a value view)\n"
    "  --range LO:HI           the values --show draws from black to white (a float: the image's own)\n"
    "  --float FILE.pfm        also write the unclamped linear values as a PFM\n"
    "  --threads N             threads, 1 to 1024 (one per core)\n"
    "  -h, --help              this text\n";

// A bad value, or anything else wrong before a render, is one line naming what is wrong.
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
    // The signal stays blocked while its own handler runs, so the raised one is delivered on
    // return, when the default action ends the process and the parent sees a death by signal.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Redraws "PREFIX N of H rows (P%)" ten times a second until the image is done.
void show_progress(const std::atomic<int>* rows_done, const std::atomic<bool>* finished, int height,
                   std::string prefix)
{
    int shown = -1;
    while (!finished->load()) {
        int rows = rows_done->load();
        if (rows != shown) {
            std::fprintf(stderr, "\r%s%d of %d rows (%d%%)", prefix.c_str(), rows, height,
                         rows * 100 / height);
            shown = rows;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "\r\033[K");
}

struct Command {
    const char* file = nullptr;
    std::string out;
    std::string pfm;  // --float
    RenderOptions options;
    int frames = 0;  // 0: one image, no frame numbers
    bool time_range = false;
    float time_from = 0, time_to = 0;  // --time A:B
};

// --time A:B, for frames; a single time is a scene option.
bool parse_time_range(const std::string& text, float* from, float* to)
{
    size_t colon = text.find(':');
    return kvm_parse_number(text.substr(0, colon), from) && std::isfinite(*from) &&
           kvm_parse_number(text.substr(colon + 1), to) && std::isfinite(*to);
}

Command parse_command(int argc, char** argv)
{
    Command cmd;
    KvoOptions args("kvorender", USAGE, argc, argv);
    while (args.next()) {
        std::string value, message;
        const char* scene_name = nullptr;
        // A range A:B is for frames; a single time is a scene option.
        if (args.option("--time", &value, "a time T, or A:B with --frames")) {
            if (value.find(':') == std::string::npos) {
                if (!render_scene_option("--time", value, &cmd.options, &message))
                    error(message);
            } else if (!parse_time_range(value, &cmd.time_from, &cmd.time_to)) {
                error("--time needs A:B, the times of the first and the last frame, not \"" + value + "\"");
            } else {
                cmd.time_range = true;
            }
            continue;
        }
        RenderOptionStatus scene = render_take_scene_option(args, &cmd.options, &scene_name, &message);
        if (scene == RENDER_OPTION_BAD)
            error(message);
        if (scene == RENDER_OPTION_TAKEN)
            continue;
        if (args.option("-o", &cmd.out)) {
            if (cmd.out.empty())
                error("-o needs a file name");
        } else if (args.option("--float", &cmd.pfm, "FILE.pfm")) {
            if (cmd.pfm.empty())
                error("--float needs a file name");
        } else if (args.option("--threads", &value)) {
            if (!render_parse_count(value, MAX_THREADS, &cmd.options.threads))
                error("--threads needs a number of threads from 1 to 1024, not \"" + value + "\"");
        } else if (args.option("--set", &value, "NAME=VALUE")) {
            size_t eq = value.find('=');
            if (eq == std::string::npos || eq == 0)
                error("--set needs NAME=VALUE, not \"" + value + "\"");
            cmd.options.builtins.push_back({value.substr(0, eq), value.substr(eq + 1)});
        } else if (args.option("--frames", &value)) {
            if (!render_parse_count(value, MAX_FRAMES, &cmd.frames))
                error("--frames needs a number of frames from 1 to 100000, not \"" + value + "\"");
        } else if (!args.is_operand()) {
            args.unknown();
        } else if (cmd.file) {
            args.usage_error("one object file at a time");
        } else {
            cmd.file = args.arg();
        }
    }
    if (!cmd.file)
        args.usage_error("no object file");
    if (cmd.out.empty())
        args.usage_error("no image file: give -o OUT.png");
    if (cmd.frames > 0 && !cmd.time_range)
        error("--frames needs --time A:B, the times of the first and the last frame");
    if (cmd.frames == 0 && cmd.time_range)
        error("--time A:B needs --frames N");
    if (cmd.frames > 0 && !cmd.pfm.empty())
        error("--float writes the values of one image, not of --frames");
    std::string message;
    if (cmd.frames > 0 && !render_frame_pattern(cmd.out, &message))
        error(message);
    // Before the render, as for an option: an image that cannot be written is not worth
    // rendering, and no frame is written unless every frame can be.
    for (int i = 0; i < (cmd.frames > 0 ? cmd.frames : 1); i++)
        if (!render_check_output(cmd.frames > 0 ? render_frame_name(cmd.out, i) : cmd.out, &message))
            error(message);
    if (!cmd.pfm.empty() && !render_check_output(cmd.pfm, &message))
        error(message);
    return cmd;
}

// Renders one image and writes it; false when some pixel faulted. Ends the run on an error.
bool render_one(const KvmProgram& program, const Command& cmd, const RenderOptions& options,
                const std::string& out, const std::string& progress_prefix)
{
    RenderImage image;
    std::vector<uint8_t> png;
    std::string message;
    std::atomic<int> rows_done(0);
    std::atomic<bool> finished(false);
    std::thread progress;
    if (isatty(STDERR_FILENO))
        progress = std::thread(show_progress, &rows_done, &finished, options.height, progress_prefix);
    // The PNG is encoded during the render, on its threads; the target was checked before.
    bool rendered = render_image(program, options, &image, &message, &rows_done, &png);
    finished = true;
    if (progress.joinable())
        progress.join();
    if (!rendered)
        error(message);
    if (!render_write_bytes(out, png, &message) ||
        (!cmd.pfm.empty() && !render_write_pfm(image, cmd.pfm, &message)))
        error(message);
    RenderOptions reproduce = options;
    if (image.range_auto && image.range_found) {
        std::fprintf(stderr, "kvorender: %s%s ranges over %.9g:%.9g (black to white)\n",
                     cmd.frames > 0 ? (out + ": ").c_str() : "", options.show.c_str(), image.range_lo,
                     image.range_hi);
        // The command that reproduces a pixel draws it over the same range.
        reproduce.range_given = true;
        reproduce.range_lo = image.range_lo;
        reproduce.range_hi = image.range_hi;
    } else if (image.range_auto) {
        std::fprintf(stderr, "kvorender: %s%s has no finite value where the shape is hit\n",
                     cmd.frames > 0 ? (out + ": ").c_str() : "", options.show.c_str());
    }
    if (image.fault_count == 0)
        return true;
    // The fault at its source line when the object has a line table beside it.
    const RenderFault& f = image.fault;
    std::string report =
        kvo_fault_report(kvo_lines_for("kvorender", cmd.file), f.position, kvo_fault_what(f.message));
    std::string where = cmd.frames > 0 ? out + ": " : "";
    const char* plural = image.fault_count == 1 ? "" : "s";
    if (report.empty())
        std::fprintf(stderr,
                     "kvorender: %s: %srun-time fault at %lld pixel%s (magenta in the image), first at %s\n",
                     cmd.file, where.c_str(), image.fault_count, plural, f.message.c_str());
    else
        std::fprintf(stderr,
                     "kvorender: %s: %srun-time fault at %lld pixel%s (magenta in the image), the first:\n%s",
                     cmd.file, where.c_str(), image.fault_count, plural, report.c_str());
    std::fprintf(stderr, "kvorender: the first is pixel (%d, %d): s = %g, t = %g, P = (%g, %g, %g)\n", f.x,
                 f.y, f.s, f.t, f.p.x, f.p.y, f.p.z);
    // A name that begins with "-" would read as an option.
    std::string object = cmd.file[0] == '-' ? std::string("./") + cmd.file : std::string(cmd.file);
    std::string command = "kvorun " + render_shell_quote(object) + " --pixel " + std::to_string(f.x) + "," +
                          std::to_string(f.y);
    for (const std::string& arg : render_scene_arguments(reproduce))
        command += " " + render_shell_quote(arg);
    std::fprintf(stderr, "kvorender: reproduce it with: %s\n", command.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    Command cmd = parse_command(argc, argv);

    KvmProgram program;
    if (!kvm_load_file("kvorender", cmd.file, &program))
        return 2;

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);

    if (cmd.frames == 0)
        return render_one(program, cmd, cmd.options, cmd.out, "kvorender: ") ? 0 : 1;
    // Frame i is at A + (B - A) i / (N - 1); its time wins over any --set time=.
    bool clean = true;
    bool terminal = isatty(STDERR_FILENO);
    for (int i = 0; i < cmd.frames; i++) {
        RenderOptions options = cmd.options;
        options.has_time = true;
        options.time = cmd.frames == 1
                           ? cmd.time_from
                           : cmd.time_from + (cmd.time_to - cmd.time_from) * static_cast<float>(i) /
                                                 static_cast<float>(cmd.frames - 1);
        std::string name = render_frame_name(cmd.out, i);
        std::string prefix =
            "kvorender: frame " + std::to_string(i + 1) + " of " + std::to_string(cmd.frames) + ": ";
        clean = render_one(program, cmd, options, name, prefix) && clean;
        if (terminal)
            std::fprintf(stderr, "kvorender: frame %d of %d (time %g): %s\n", i + 1, cmd.frames, options.time,
                         name.c_str());
    }
    return clean ? 0 : 1;
}
