// The scene options kvorender and kvorun --pixel share, read into one RenderOptions, and the way
// back from the settings to the options, for the kvorun command that reproduces a pixel.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "options.h"
#include "render.h"

namespace {

constexpr int MAX_SIDE = 16384;            // pixels along one side
constexpr long long MAX_PIXELS = 1 << 26;  // pixels in all, to bound the memory of the image

bool parse_size(const std::string& text, int* width, int* height)
{
    size_t x = text.find('x');
    if (x == std::string::npos)
        return false;
    return render_parse_count(text.substr(0, x), MAX_SIDE, width) &&
           render_parse_count(text.substr(x + 1), MAX_SIDE, height) &&
           static_cast<long long>(*width) * *height <= MAX_PIXELS;
}

// Numbers separated by commas, each read as kvorun reads a value, all finite.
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

// A number as the shortest text that reads back as the same float.
std::string number_text(float value)
{
    char text[32];
    for (int digits = 6; digits <= 9; digits++) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtof(text, nullptr) == value)
            break;
    }
    return text;
}

}  // namespace

bool render_parse_count(const std::string& text, int max, int* out)
{
    long long value;
    if (!kvo_parse_count(text, &value) || value > max)
        return false;
    *out = static_cast<int>(value);
    return true;
}

namespace {

// The scene options, each with what its value is, for the message when it is missing.
struct SceneOption {
    const char* name;
    const char* what;
};

const SceneOption SCENE_OPTIONS[] = {
    {"--size", "WIDTHxHEIGHT"},
    {"--scene", "sphere or plane"},
    {"--param", "NAME=VALUE"},
    {"--aa", "a number of samples along a side"},
    {"--orbit", "AZIMUTH,ELEVATION"},
    {"--distance", "a distance"},
    {"--fov", "an angle"},
    {"--up", "y or z"},
    {"--time", "a time"},
    {"--background", "checker, black, white, R,G,B or gradient"},
    {"--lights", "a light rig file"},
    {"--pixel-steps", "a positive number of instructions"},
    {"--show", "NAME"},
    {"--range", "LO:HI"},
};

}  // namespace

RenderOptionStatus render_take_scene_option(KvoOptions& args, RenderOptions* options, const char** name,
                                            std::string* error)
{
    for (const SceneOption& o : SCENE_OPTIONS) {
        std::string value;
        if (args.option(o.name, &value, o.what)) {
            *name = o.name;
            return render_scene_option(o.name, value, options, error) ? RENDER_OPTION_TAKEN
                                                                      : RENDER_OPTION_BAD;
        }
    }
    return RENDER_OPTION_OTHER;
}

bool render_scene_option(const std::string& option, const std::string& value, RenderOptions* options,
                         std::string* error)
{
    if (option == "--size") {
        int width, height;
        if (!parse_size(value, &width, &height)) {
            *error = "--size needs WIDTHxHEIGHT, each 1 to 16384 and 67108864 pixels at most, not \"" +
                     value + "\"";
            return false;
        }
        options->width = width;
        options->height = height;
    } else if (option == "--scene") {
        if (value == "sphere") {
            options->shape = RENDER_SPHERE;
        } else if (value == "plane") {
            options->shape = RENDER_PLANE;
        } else {
            *error = "--scene is sphere or plane, not \"" + value + "\"";
            return false;
        }
    } else if (option == "--param") {
        size_t eq = value.find('=');
        if (eq == std::string::npos || eq == 0) {
            *error = "--param needs NAME=VALUE, not \"" + value + "\"";
            return false;
        }
        options->params.push_back({value.substr(0, eq), value.substr(eq + 1)});
    } else if (option == "--aa") {
        if (!render_parse_count(value, RENDER_MAX_AA, &options->aa)) {
            *error = "--aa needs a number of samples along a side from 1 to 16, not \"" + value + "\"";
            return false;
        }
    } else if (option == "--orbit") {
        float angles[2];
        if (!parse_numbers(value, 2, angles) || !(std::fabs(angles[0]) < 1e6f) ||
            !(std::fabs(angles[1]) < 90)) {
            *error =
                "--orbit needs AZIMUTH,ELEVATION in degrees, the azimuth strictly between -1000000 and "
                "1000000 and the elevation strictly between -90 and 90, not \"" +
                value + "\"";
            return false;
        }
        options->view.azimuth = angles[0];
        options->view.elevation = angles[1];
    } else if (option == "--distance") {
        float d;
        if (!parse_numbers(value, 1, &d) || !(d > 0 && d < 1e6f)) {
            *error = "--distance needs a distance above 0 and below 1000000, not \"" + value + "\"";
            return false;
        }
        options->view.distance = d;
    } else if (option == "--fov") {
        float fov;
        if (!parse_numbers(value, 1, &fov) || !(fov > 0 && fov < 180)) {
            *error = "--fov needs an angle in degrees strictly between 0 and 180, not \"" + value + "\"";
            return false;
        }
        options->view.fov = fov;
    } else if (option == "--up") {
        if (value == "y") {
            options->up = RENDER_UP_Y;
        } else if (value == "z") {
            options->up = RENDER_UP_Z;
        } else {
            *error = "--up is y or z, not \"" + value + "\"";
            return false;
        }
    } else if (option == "--time") {
        float time;
        if (!parse_numbers(value, 1, &time)) {
            *error = "--time needs a time, a number, not \"" + value + "\"";
            return false;
        }
        options->has_time = true;
        options->time = time;
    } else if (option == "--background") {
        if (!parse_background(value, &options->background)) {
            *error = "--background is checker, black, white, R,G,B or gradient, not \"" + value + "\"";
            return false;
        }
    } else if (option == "--pixel-steps") {
        if (!kvo_parse_count(value, &options->pixel_steps)) {
            *error =
                "--pixel-steps needs a positive number of instructions up to 9223372036854775807, not \"" +
                value + "\"";
            return false;
        }
    } else if (option == "--lights") {
        if (!kvm_read_lights(value, &options->lights, error)) {
            *error = "--lights " + *error;
            return false;
        }
        options->lights_file = value;
    } else if (option == "--show") {
        if (value.empty()) {
            *error = "--show needs the name of a variable";
            return false;
        }
        options->show = value;
    } else if (option == "--range") {
        size_t colon = value.find(':');
        float lo, hi;
        if (colon == std::string::npos || !kvm_parse_number(value.substr(0, colon), &lo) ||
            !kvm_parse_number(value.substr(colon + 1), &hi) || !std::isfinite(lo) || !std::isfinite(hi) ||
            !(lo < hi)) {
            *error = "--range needs LO:HI, two numbers with LO below HI, not \"" + value + "\"";
            return false;
        }
        options->range_given = true;
        options->range_lo = lo;
        options->range_hi = hi;
    } else {
        *error = "no scene option " + option;
        return false;
    }
    return true;
}

std::vector<std::string> render_scene_arguments(const RenderOptions& options)
{
    RenderOptions defaults;
    std::vector<std::string> args;
    if (options.width != defaults.width || options.height != defaults.height)
        args.push_back("--size=" + std::to_string(options.width) + "x" + std::to_string(options.height));
    if (options.shape != defaults.shape)
        args.push_back(options.shape == RENDER_PLANE ? "--scene=plane" : "--scene=sphere");
    for (const RenderParam& p : options.params)
        args.push_back("--param=" + p.name + "=" + p.value);
    if (options.aa != defaults.aa)
        args.push_back("--aa=" + std::to_string(options.aa));
    const RenderView& v = options.view;
    if (v.azimuth != defaults.view.azimuth || v.elevation != defaults.view.elevation)
        args.push_back("--orbit=" + number_text(v.azimuth) + "," + number_text(v.elevation));
    if (v.distance != defaults.view.distance)
        args.push_back("--distance=" + number_text(v.distance));
    if (v.fov != defaults.view.fov)
        args.push_back("--fov=" + number_text(v.fov));
    if (options.up != defaults.up)
        args.push_back("--up=z");
    if (options.has_time)
        args.push_back("--time=" + number_text(options.time));
    const RenderBackground& b = options.background;
    if (b.kind == RENDER_BACKGROUND_GRADIENT)
        args.push_back("--background=gradient");
    else if (b.kind == RENDER_BACKGROUND_COLOR)
        args.push_back("--background=" + number_text(b.color.x) + "," + number_text(b.color.y) + "," +
                       number_text(b.color.z));
    if (!options.lights_file.empty())
        args.push_back("--lights=" + options.lights_file);
    if (options.pixel_steps != defaults.pixel_steps)
        args.push_back("--pixel-steps=" + std::to_string(options.pixel_steps));
    if (!options.show.empty())
        args.push_back("--show=" + options.show);
    if (options.range_given)
        args.push_back("--range=" + number_text(options.range_lo) + ":" + number_text(options.range_hi));
    for (const RenderParam& p : options.builtins)
        args.push_back("--set=" + p.name + "=" + p.value);
    if (options.step_limit != defaults.step_limit)
        args.push_back("--steps=" + std::to_string(options.step_limit));
    return args;
}

std::string render_shell_quote(const std::string& word)
{
    bool plain = !word.empty();
    for (char c : word)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string("+-./=:,@_%^").find(c) != std::string::npos))
            plain = false;
    if (plain)
        return word;
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}
