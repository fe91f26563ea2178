// kvorender: draws a compiled shader on a lit sphere or plane (or, for an iso_function shader, its
// zero surface) and writes a PNG. Status 0 for a clean image, 1 when the shader faulted at some
// pixels (they are magenta in the image), 2 when no image was written.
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

#include "render.h"

namespace {

constexpr int MAX_SIDE = 16384;            // pixels along one side
constexpr long long MAX_PIXELS = 1 << 26;  // pixels in all, to bound the memory of the image
constexpr int MAX_THREADS = 1024;
constexpr int MAX_FRAMES = 100000;  // frames one run writes

const char USAGE[] =
    "usage: kvorender FILE.kvo -o OUT.png [options]\n"
    "  -o OUT.png              the image to write (with --frames: a name holding %d or %0Nd)\n"
    "  --size WxH              image size in pixels (256x256)\n"
    "  --scene sphere|plane    the shape a surface shader is drawn on (sphere)\n"
    "  --param NAME=VALUE      set a shader parameter after its default\n"
    "  --set NAME=VALUE        a built-in's starting value (Cs, Os, time...), before the defaults\n"
    "  --aa N                  N x N jittered samples a pixel, 1 to 16 (1: the pixel centre)\n"
    "  --orbit AZ,EL           camera azimuth and elevation in degrees around the object (0,30)\n"
    "  --distance D            camera distance from the object's centre (3.5)\n"
    "  --fov DEG               field of view across the shorter side, in degrees (45)\n"
    "  --up y|z                the object's up axis (y)\n"
    "  --time T                the built-in time (0)\n"
    "  --frames N --time A:B   N images, times A to B, written to the -o name numbered from 0\n"
    "  --background checker|black|white|R,G,B|gradient\n"
    "                          what a ray that meets nothing sees (checker)\n"
    "  --lights FILE           the light rig from a JSON file (the default rig)\n"
    "  --threads N             threads, 1 to 1024 (one per core)\n"
    "  -h, --help              this text\n";

[[noreturn]] void usage_error(const std::string& message)
{
    std::fprintf(stderr, "kvorender: %s\n", message.c_str());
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

// Numbers separated by commas, each read as kvorun reads a value.
bool parse_numbers(const std::string& text, int count, float* out)
{
    size_t start = 0;
    for (int i = 0; i < count; i++) {
        size_t comma = text.find(',', start);
        if ((comma == std::string::npos) != (i == count - 1))
            return false;
        if (!kvm_parse_number(text.substr(start, comma - start), &out[i]) || !std::isfinite(out[i]))
            return false;
        start = comma + 1;
    }
    return true;
}

bool parse_background(const std::string& text, RenderBackground* background)
{
    float c[3];
    if (text == "checker")
        *background = {RENDER_BACKGROUND_CHECKER, {0, 0, 0}};
    else if (text == "gradient")
        *background = {RENDER_BACKGROUND_GRADIENT, {0, 0, 0}};
    else if (text == "black")
        *background = {RENDER_BACKGROUND_COLOR, {0, 0, 0}};
    else if (text == "white")
        *background = {RENDER_BACKGROUND_COLOR, {1, 1, 1}};
    else if (parse_numbers(text, 3, c))
        *background = {RENDER_BACKGROUND_COLOR, {c[0], c[1], c[2]}};
    else
        return false;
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

// Redraws "PREFIX: N of H rows (P%)" ten times a second until the frame is done.
void show_progress(const std::atomic<int>* rows_done, const std::atomic<bool>* finished, int height,
                   std::string prefix)
{
    int shown = -1;
    while (!finished->load()) {
        int rows = rows_done->load();
        if (rows != shown) {
            std::fprintf(stderr, "\r%s%d of %d rows (%d%%)", prefix.c_str(), rows, height, rows * 100 / height);
            shown = rows;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "\r\033[K");
}

// A time, or with `range` allowed a range A:B.
bool parse_time(const std::string& text, bool* range, float* a, float* b)
{
    size_t colon = text.find(':');
    *range = colon != std::string::npos;
    if (!*range)
        return kvm_parse_number(text, a) && std::isfinite(*a);
    return kvm_parse_number(text.substr(0, colon), a) && std::isfinite(*a) &&
           kvm_parse_number(text.substr(colon + 1), b) && std::isfinite(*b);
}

struct Command {
    const char* file = nullptr;
    std::string out;
    RenderOptions options;
    int frames = 0;  // 0: one image, no frame numbers
    bool time_range = false;
    float time_from = 0, time_to = 0;
};

// The value of an option that takes NAME=VALUE.
RenderParam assignment(const std::string& name, const std::string& text)
{
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        usage_error(name + " needs NAME=VALUE, not \"" + text + "\"");
    return {text.substr(0, eq), text.substr(eq + 1)};
}

Command parse_command(int argc, char** argv)
{
    Command cmd;
    RenderOptions& options = cmd.options;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        auto value = [&](const char* name) { return option_value(argc, argv, &i, arg, name); };
        if (arg == "-h" || arg == "--help") {
            std::printf("%s", USAGE);
            std::exit(0);
        }
        if (is_option(arg, "-o")) {
            cmd.out = value("-o");
            if (cmd.out.empty())
                usage_error("-o needs a file name");
        } else if (is_option(arg, "--size")) {
            std::string size = value("--size");
            if (!parse_size(size, &options.width, &options.height))
                usage_error("--size needs WIDTHxHEIGHT, each 1 to 16384 and 67108864 pixels at most, not \"" +
                            size + "\"");
        } else if (is_option(arg, "--scene")) {
            std::string scene = value("--scene");
            if (scene == "sphere")
                options.shape = RENDER_SPHERE;
            else if (scene == "plane")
                options.shape = RENDER_PLANE;
            else
                usage_error("--scene is sphere or plane, not \"" + scene + "\"");
        } else if (is_option(arg, "--threads")) {
            std::string count = value("--threads");
            if (!parse_int(count, MAX_THREADS, &options.threads))
                usage_error("--threads needs a number of threads from 1 to 1024, not \"" + count + "\"");
        } else if (is_option(arg, "--param")) {
            options.params.push_back(assignment("--param", value("--param")));
        } else if (is_option(arg, "--set")) {
            options.builtins.push_back(assignment("--set", value("--set")));
        } else if (is_option(arg, "--aa")) {
            std::string count = value("--aa");
            if (!parse_int(count, RENDER_MAX_AA, &options.aa))
                usage_error("--aa needs a number of samples along a side from 1 to 16, not \"" + count + "\"");
        } else if (is_option(arg, "--orbit")) {
            std::string text = value("--orbit");
            float angles[2];
            if (!parse_numbers(text, 2, angles) || !(std::fabs(angles[1]) < 90) || !(std::fabs(angles[0]) < 1e6f))
                usage_error("--orbit needs AZIMUTH,ELEVATION in degrees, the elevation strictly between -90 and "
                            "90, not \"" + text + "\"");
            options.view.azimuth = angles[0];
            options.view.elevation = angles[1];
        } else if (is_option(arg, "--distance")) {
            std::string text = value("--distance");
            if (!parse_numbers(text, 1, &options.view.distance) || !(options.view.distance > 0) ||
                !(options.view.distance < 1e6f))
                usage_error("--distance needs a distance above 0, not \"" + text + "\"");
        } else if (is_option(arg, "--fov")) {
            std::string text = value("--fov");
            if (!parse_numbers(text, 1, &options.view.fov) || !(options.view.fov > 0 && options.view.fov < 180))
                usage_error("--fov needs an angle in degrees strictly between 0 and 180, not \"" + text + "\"");
        } else if (is_option(arg, "--up")) {
            std::string axis = value("--up");
            if (axis == "y")
                options.up = RENDER_UP_Y;
            else if (axis == "z")
                options.up = RENDER_UP_Z;
            else
                usage_error("--up is y or z, not \"" + axis + "\"");
        } else if (is_option(arg, "--time")) {
            std::string text = value("--time");
            if (!parse_time(text, &cmd.time_range, &cmd.time_from, &cmd.time_to))
                usage_error("--time needs a time T, or a range A:B with --frames, not \"" + text + "\"");
            options.has_time = true;
            options.time = cmd.time_from;
        } else if (is_option(arg, "--frames")) {
            std::string count = value("--frames");
            if (!parse_int(count, MAX_FRAMES, &cmd.frames))
                usage_error("--frames needs a number of frames from 1 to 100000, not \"" + count + "\"");
        } else if (is_option(arg, "--background")) {
            std::string text = value("--background");
            if (!parse_background(text, &options.background))
                usage_error("--background is checker, black, white, R,G,B or gradient, not \"" + text + "\"");
        } else if (is_option(arg, "--lights")) {
            std::string message;
            if (!kvm_read_lights(value("--lights"), &options.lights, &message))
                usage_error("--lights " + message);
        } else if (arg.size() > 1 && arg[0] == '-') {
            usage_error("unknown option " + arg);
        } else if (cmd.file) {
            usage_error("one object file at a time");
        } else {
            cmd.file = argv[i];
        }
    }
    if (!cmd.file)
        usage_error("no object file");
    if (cmd.out.empty())
        usage_error("no image file: give -o OUT.png");
    if (cmd.frames > 0 && !cmd.time_range)
        usage_error("--frames needs --time A:B, the times of the first and the last frame");
    if (cmd.frames == 0 && cmd.time_range)
        usage_error("--time A:B needs --frames N");
    std::string message;
    if (cmd.frames > 0 && !render_frame_pattern(cmd.out, &message))
        usage_error(message);
    return cmd;
}

// Renders one image and writes it; true when no pixel faulted. Ends the run on an error.
bool render_one(const KvmProgram& program, const Command& cmd, const RenderOptions& options,
                const std::string& out, const std::string& progress_prefix)
{
    RenderImage image;
    std::string message;
    std::atomic<int> rows_done(0);
    std::atomic<bool> finished(false);
    std::thread progress;
    if (isatty(STDERR_FILENO))
        progress = std::thread(show_progress, &rows_done, &finished, options.height, progress_prefix);
    bool rendered = render_image(program, options, &image, &message, &rows_done);
    finished = true;
    if (progress.joinable())
        progress.join();
    if (!rendered)
        error(message);
    if (!render_write_png(image, out, options.threads, &message))
        error(message);
    if (image.fault_count > 0) {
        std::fprintf(stderr, "kvorender: %s: %srun-time fault at %lld pixel%s (magenta in the image), first at %s\n",
                     cmd.file, cmd.frames > 0 ? (out + ": ").c_str() : "", image.fault_count,
                     image.fault_count == 1 ? "" : "s", image.first_fault.c_str());
        return false;
    }
    return true;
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
    bool clean = true;
    bool terminal = isatty(STDERR_FILENO);
    for (int i = 0; i < cmd.frames; i++) {
        RenderOptions options = cmd.options;
        options.time = cmd.frames == 1 ? cmd.time_from
                                       : cmd.time_from + (cmd.time_to - cmd.time_from) * static_cast<float>(i) /
                                                             static_cast<float>(cmd.frames - 1);
        std::string name = render_frame_name(cmd.out, i);
        std::string prefix = "kvorender: frame " + std::to_string(i + 1) + " of " + std::to_string(cmd.frames) + ": ";
        clean = render_one(program, cmd, options, name, prefix) && clean;
        if (terminal)
            std::fprintf(stderr, "kvorender: frame %d of %d (time %g): %s\n", i + 1, cmd.frames, options.time,
                         name.c_str());
    }
    return clean ? 0 : 1;
}
