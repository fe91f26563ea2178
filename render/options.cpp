// The scene options kvorender and kvorun --pixel share, read into one RenderOptions, and the way
// back from the settings to the options, for the kvorun command that reproduces a pixel.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <sstream>

#include "render.h"

namespace {

constexpr int MAX_SIDE = 16384;            // pixels along one side
constexpr long long MAX_PIXELS = 1 << 26;  // pixels in all, to bound the memory of the image

bool parse_size(const std::string& text, int* width, int* height)
{
    size_t x = text.find('x');
    if (x == std::string::npos)
        return false;
    return render_parse_int(text.substr(0, x), MAX_SIDE, width) &&
           render_parse_int(text.substr(x + 1), MAX_SIDE, height) &&
           static_cast<long long>(*width) * *height <= MAX_PIXELS;
}

// A number as C writes it, in any locale.
bool parse_number(const std::string& text, float* out)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double value;
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) || !(in >> value) || !in.eof() ||
        !std::isfinite(value))
        return false;
    *out = static_cast<float>(value);
    return std::isfinite(*out);
}

std::string number_text(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

}  // namespace

bool render_parse_int(const std::string& text, int max, int* out)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < 1 || value > max)
        return false;
    *out = static_cast<int>(value);
    return true;
}

bool render_scene_option(KvoOptions& args, RenderOptions* options)
{
    std::string value;
    if (args.option("--size", &value, "WIDTHxHEIGHT")) {
        int width, height;
        if (!parse_size(value, &width, &height))
            args.usage_error(
                "--size needs WIDTHxHEIGHT, each 1 to 16384 and 67108864 pixels at most, not \"" + value +
                "\"");
        options->width = width;
        options->height = height;
    } else if (args.option("--scene", &value, "sphere or plane")) {
        if (value == "sphere")
            options->shape = RENDER_SPHERE;
        else if (value == "plane")
            options->shape = RENDER_PLANE;
        else
            args.usage_error("--scene is sphere or plane, not \"" + value + "\"");
    } else if (args.option("--param", &value, "NAME=VALUE")) {
        size_t eq = value.find('=');
        if (eq == std::string::npos || eq == 0)
            args.usage_error("--param needs NAME=VALUE, not \"" + value + "\"");
        options->params.push_back({value.substr(0, eq), value.substr(eq + 1)});
    } else if (args.option("--pixel-steps", &value)) {
        if (!kvo_parse_count(value, &options->pixel_steps))
            args.usage_error(
                "--pixel-steps needs a positive number of instructions up to 9223372036854775807, not "
                "\"" +
                value + "\"");
    } else if (args.option("--show", &value, "NAME")) {
        if (value.empty())
            args.usage_error("--show needs the name of a variable");
        options->show = value;
    } else if (args.option("--range", &value, "LO:HI")) {
        size_t colon = value.find(':');
        float lo, hi;
        if (colon == std::string::npos || !parse_number(value.substr(0, colon), &lo) ||
            !parse_number(value.substr(colon + 1), &hi) || !(lo < hi))
            args.usage_error("--range needs LO:HI, two numbers with LO below HI, not \"" + value + "\"");
        options->range_given = true;
        options->range_lo = lo;
        options->range_hi = hi;
    } else {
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
    for (const RenderParam& p : options.builtins)
        args.push_back("--set=" + p.name + "=" + p.value);
    if (options.pixel_steps != defaults.pixel_steps)
        args.push_back("--pixel-steps=" + std::to_string(options.pixel_steps));
    if (!options.show.empty())
        args.push_back("--show=" + options.show);
    if (options.range_given)
        args.push_back("--range=" + number_text(options.range_lo) + ":" + number_text(options.range_hi));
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
