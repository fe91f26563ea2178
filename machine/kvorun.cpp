// kvorun: runs a compiled shader once and prints what it computed: the printf output, then every
// variable of the header (or those --print names), then Ci and Oi (and iso_val). By default it
// runs at its own default shading point; with --pixel X,Y it shades the point the preview
// renderer's ray through that pixel's centre hits, in the renderer's scene, and prints the pixel's
// 8-bit value too. Status 0 after a normal run, 1 after a run-time fault, 2 when the shader could
// not be run at all.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kvo_lines.h"
#include "machine.h"
#include "options.h"
#include "render.h"

namespace {

const char USAGE[] =
    "usage: kvorun FILE.kvo [--param NAME=VALUE]... [--set NAME=VALUE]... [--steps N] [--print "
    "NAME[,NAME]...]\n"
    "              [--lights FILE] [--pixel X,Y [SCENE OPTION]...]\n"
    "       kvorun --help | --version\n"
    "  the scene options are kvorender's: --size, --scene, --aa, --orbit, --distance, --fov, --up,\n"
    "  --time, --background, --pixel-steps, --show, --range\n";

[[noreturn]] void error(const std::string& message)
{
    std::fprintf(stderr, "kvorun: %s\n", message.c_str());
    std::exit(2);
}

// --param names a parameter (NAME, or NAME@0 when the name repeats), --set a built-in; a shader
// variable may share a built-in's name, so each looks only among its own kind.
void apply(KvmState* state, const KvmProgram& program, const RenderParam& s, bool param)
{
    const KvmSymbol* sym = param ? kvm_find_parameter(program, s.name) : nullptr;
    for (const KvmSymbol& candidate : program.symbols)
        if (!param && !sym && candidate.builtin && candidate.name == s.name)
            sym = &candidate;
    if (!sym)
        error(param ? "the shader has no parameter " + s.name : s.name + " is not a built-in variable");
    std::string message;
    if (!kvm_set_value(state, *sym, s.value, &message))
        error(message);
}

// A run at kvorun's default point: --set, the defaults, --param, the body.
bool run_default_point(const KvmProgram& program, const RenderOptions& options, long long steps,
                       KvmState* state)
{
    // The default scene, under the rig of --lights when one is given.
    static KvmScene scene = kvm_default_scene();
    if (!options.lights_file.empty())
        scene.lights = options.lights;
    state->straightforward = kvm_straightforward_from_environment();
    kvm_init_state(state, program, scene);
    kvm_set_default_point(state);
    state->step_limit = steps;
    for (const RenderParam& s : options.builtins)
        apply(state, program, s, false);
    if (!kvm_run_init(state))
        return false;
    for (const RenderParam& s : options.params)
        apply(state, program, s, true);
    return kvm_run_body(state);
}

// X,Y: two numbers of 1 to 5 digits (a side has at most 16384 pixels).
bool parse_pixel(const std::string& text, int* x, int* y)
{
    size_t comma = text.find(',');
    if (comma == std::string::npos)
        return false;
    std::string parts[2] = {text.substr(0, comma), text.substr(comma + 1)};
    for (const std::string& part : parts)
        if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos)
            return false;
    *x = std::atoi(parts[0].c_str());
    *y = std::atoi(parts[1].c_str());
    return true;
}

void print_variable(const KvmState& state, const KvmSymbol& sym)
{
    std::printf("%s = %s\n", sym.label.c_str(), kvm_format_value(state, sym).c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    const char* file = nullptr;
    RenderOptions options;
    long long steps = 0;  // 0: the mode's own limit
    bool at_pixel = false;
    int pixel_x = 0, pixel_y = 0;
    std::string scene_option;  // the first option that describes the renderer's scene
    std::vector<std::string> print;
    KvoOptions args("kvorun", USAGE, argc, argv);
    while (args.next()) {
        std::string value, message;
        const char* scene_name = nullptr;
        RenderOptionStatus scene = render_take_scene_option(args, &options, &scene_name, &message);
        if (scene == RENDER_OPTION_BAD)
            error(message);
        if (scene == RENDER_OPTION_TAKEN) {
            // --param and --lights serve the default point too.
            if (scene_option.empty() && std::strcmp(scene_name, "--param") != 0 &&
                std::strcmp(scene_name, "--lights") != 0)
                scene_option = scene_name;
        } else if (args.option("--steps", &value, "a positive number of instructions")) {
            if (!kvo_parse_count(value, &steps))
                error("--steps needs a positive number of instructions up to 9223372036854775807, not \"" +
                      value + "\"");
        } else if (args.option("--set", &value, "NAME=VALUE")) {
            size_t sep = value.find('=');
            if (sep == std::string::npos || sep == 0)
                args.usage_error("--set needs NAME=VALUE, not \"" + value + "\"");
            options.builtins.push_back({value.substr(0, sep), value.substr(sep + 1)});
        } else if (args.option("--pixel", &value, "X,Y")) {
            if (!parse_pixel(value, &pixel_x, &pixel_y))
                args.usage_error(
                    "--pixel needs X,Y, two pixel numbers counted from 0 at the top left, not \"" + value +
                    "\"");
            at_pixel = true;
        } else if (args.option("--print", &value, "NAME[,NAME]...")) {
            for (size_t start = 0; start <= value.size();) {
                size_t comma = value.find(',', start);
                if (comma == std::string::npos)
                    comma = value.size();
                if (comma == start)
                    args.usage_error("--print needs NAME[,NAME]..., not \"" + value + "\"");
                print.push_back(value.substr(start, comma - start));
                start = comma + 1;
            }
        } else if (!args.is_operand()) {
            args.unknown();
        } else if (file) {
            args.usage_error("one object file at a time");
        } else {
            file = args.arg();
        }
    }
    if (!file)
        args.usage_error("");
    if (!at_pixel && !scene_option.empty())
        args.usage_error(scene_option + " describes the preview's scene: give --pixel X,Y with it");
    if (at_pixel && (pixel_x >= options.width || pixel_y >= options.height))
        args.usage_error("--pixel " + std::to_string(pixel_x) + "," + std::to_string(pixel_y) +
                         " lies outside the " + std::to_string(options.width) + "x" +
                         std::to_string(options.height) + " image");

    KvmProgram program;
    if (!kvm_load_file("kvorun", file, &program))
        return 2;
    std::vector<const KvmSymbol*> shown;
    for (const std::string& name : print) {
        const KvmSymbol* sym = render_find_variable(program, name);
        if (!sym)
            error("the shader has no variable " + name);
        shown.push_back(sym);
    }

    KvmState own_state;
    const KvmState* state = &own_state;
    bool ok;
    std::string fault;
    int fault_position = -1;
    RenderPixel pixel;
    RenderJob job;
    if (at_pixel) {
        if (steps > 0)
            options.step_limit = steps;
        std::string message;
        if (!render_prepare(program, options, &job, &message))
            error(message);
        if (job.show != nullptr && !options.range_given &&
            !render_default_range(job.show->type, &options.range_lo, &options.range_hi))
            error("--show " + options.show +
                  " of a float is drawn over the range of the whole image: give it as --range LO:HI "
                  "(kvorender prints it)");
        render_pixel(job, pixel_x, pixel_y, true, &pixel);
        state = pixel.state;
        ok = !pixel.faulted;
        fault = pixel.fault.message;
        fault_position = pixel.fault.position;
    } else {
        ok = run_default_point(program, options, steps > 0 ? steps : KVM_DEFAULT_STEPS, &own_state);
        fault = own_state.fault;
        fault_position = own_state.fault_position;
    }
    if (!ok) {
        std::fwrite(state->output.data(), 1, state->output.size(), stdout);
        std::fflush(stdout);
        // The fault at its source line when the object has a line table beside it.
        std::string report =
            kvo_fault_report(kvo_lines_for("kvorun", file), fault_position, kvo_fault_what(fault));
        if (report.empty())
            std::fprintf(stderr, "kvorun: %s: run-time fault at %s\n", file, fault.c_str());
        else
            std::fputs(report.c_str(), stderr);
        return 1;
    }
    if (at_pixel && !pixel.hit)
        error("pixel (" + std::to_string(pixel_x) + ", " + std::to_string(pixel_y) +
              ") shows the background: the ray through its centre hits nothing");
    std::fwrite(state->output.data(), 1, state->output.size(), stdout);
    if (!print.empty()) {
        for (const KvmSymbol* sym : shown)
            print_variable(*state, *sym);
    } else {
        for (const KvmSymbol& sym : program.symbols)
            if (!sym.builtin)
                print_variable(*state, sym);
        for (const KvmSymbol& sym : program.symbols)
            if (sym.builtin && (sym.offset == KVO_CI || sym.offset == KVO_OI ||
                                (sym.offset == KVO_ISO_VAL && program.shadertype == 1)))
                print_variable(*state, sym);
    }
    if (at_pixel && job.show != nullptr) {
        // A value view: no sRGB encoding.
        KvmVec3 c = render_show_display(render_shown_value(job, *state), options.range_lo, options.range_hi);
        std::printf("pixel = (%ld, %ld, %ld)\n", std::lround(255 * c.x), std::lround(255 * c.y),
                    std::lround(255 * c.z));
    } else if (at_pixel) {
        std::printf("pixel = (%d, %d, %d)\n", render_srgb8(pixel.color.x), render_srgb8(pixel.color.y),
                    render_srgb8(pixel.color.z));
    }
    return kvo_stdout_written("kvorun") ? 0 : 2;
}
