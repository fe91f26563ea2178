// The scene options kvorender and kvorun --pixel share, read into one RenderOptions, and the way
// back from the settings to the options, for the kvorun command that reproduces a pixel.
#include <cstdlib>

#include "render.h"

namespace {

constexpr int MAX_SIDE = 16384;            // pixels along one side
constexpr long long MAX_PIXELS = 1 << 26;  // pixels in all, to bound the memory of the image

bool parse_side(const std::string& text, int* out)
{
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < 1 || value > MAX_SIDE)
        return false;
    *out = static_cast<int>(value);
    return true;
}

bool parse_size(const std::string& text, int* width, int* height)
{
    size_t x = text.find('x');
    if (x == std::string::npos)
        return false;
    return parse_side(text.substr(0, x), width) && parse_side(text.substr(x + 1), height) &&
           static_cast<long long>(*width) * *height <= MAX_PIXELS;
}

}  // namespace

bool render_is_option(const std::string& arg, const std::string& name)
{
    if (arg.compare(0, name.size(), name) != 0)
        return false;
    return arg.size() == name.size() || name.size() == 2 || arg[name.size()] == '=';
}

bool render_option_value(int argc, char** argv, int* i, const std::string& arg, const std::string& name,
                         std::string* value)
{
    if (arg.size() > name.size()) {
        size_t skip = name.size() + (arg[name.size()] == '=' && name.size() > 2 ? 1 : 0);
        *value = arg.substr(skip);
        return true;
    }
    if (*i + 1 >= argc)
        return false;
    *value = argv[++*i];
    return true;
}

RenderOptionStatus render_scene_option(int argc, char** argv, int* i, RenderOptions* options,
                                       std::string* error)
{
    std::string arg = argv[*i];
    // Each option and what its value is, for the message when the value is missing.
    const char* const names[][2] = {
        {"--size", "WIDTHxHEIGHT"}, {"--scene", "sphere or plane"}, {"--param", "NAME=VALUE"}};
    const char* name = nullptr;
    const char* what = nullptr;
    for (const auto& candidate : names)
        if (render_is_option(arg, candidate[0]))
            name = candidate[0], what = candidate[1];
    if (!name)
        return RENDER_OPTION_OTHER;
    std::string value;
    if (!render_option_value(argc, argv, i, arg, name, &value)) {
        *error = std::string(name) + " needs " + what;
        return RENDER_OPTION_BAD;
    }
    std::string option = name;
    if (option == "--size") {
        int width, height;
        if (!parse_size(value, &width, &height)) {
            *error = "--size needs WIDTHxHEIGHT, each 1 to 16384 and 67108864 pixels at most, not \"" +
                     value + "\"";
            return RENDER_OPTION_BAD;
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
            return RENDER_OPTION_BAD;
        }
    } else {
        size_t eq = value.find('=');
        if (eq == std::string::npos || eq == 0) {
            *error = "--param needs NAME=VALUE, not \"" + value + "\"";
            return RENDER_OPTION_BAD;
        }
        options->params.push_back({value.substr(0, eq), value.substr(eq + 1)});
    }
    return RENDER_OPTION_TAKEN;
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
