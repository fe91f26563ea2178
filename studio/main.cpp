// kelvac-studio: a local web application over the compiler, the machine and the preview renderer.
// The page (studio/web, bundled at build time and carried inside the program) talks to this server
// on 127.0.0.1 only; every API request carries the token printed at start-up. The compiler runs as
// a child process, as for the language server (lsp/compile.h); the machine and the renderer run
// in this process, on every core.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "compile.h"
#include "embedded.h"
#include "guard.h"
#include "kvo_lines.h"
#include "options.h"
#include "pixel.h"
#include "render.h"
#include "renders.h"
#include "save.h"

extern char** environ;

using nlohmann::json;

namespace {

const char USAGE[] =
    "usage: kelvac-studio [FILE.sl] [--port N] [--no-browser]\n"
    "       kelvac-studio --help | --version\n"
    "Edits a shader in the browser beside its live preview. Serves 127.0.0.1 only (a free port\n"
    "unless --port) and prints the page's address with its token; with a display it opens the\n"
    "browser unless --no-browser. Without FILE the studio starts from the plastic example.\n";

// Why a build has no page, and how to get one.
#ifdef KELVAC_STUDIO_NO_NODE
const char NO_PAGE[] =
    "Node.js and npm were not found when it was built; install them (apt-get install nodejs npm) and build "
    "again";
#else
const char NO_PAGE[] = "it was configured with KELVAC_STUDIO_PAGE=OFF; configure it with ON and build again";
#endif

constexpr int MAX_PROGRAMS = 16;      // compiled programs kept for the renders that name them
constexpr int RENDER_WAIT_MS = 2000;  // how long a render waits for a place before "busy"

// A good compile: the loaded program for the renders, its object's text for kvorun, and where
// its code came from for a fault's source line.
struct compiled {
    KvmProgram program;
    std::string object;
    std::string lines;   // the line table's text beside the object, empty without one
    KvoLines places;     // and read
    std::string name;    // the source's file name
    std::string text;    // the source compiled
    std::string params;  // the parameters as the page's controls show them (describe_program)
};

std::string make_private_folder();

// Everything the server shares among its request threads.
struct studio {
    std::string token;
    int port = 0;
    std::string compiler;  // the path of kelvac

    std::mutex file_lock;  // guards everything of the file and of the current example
    bool has_file = false;
    studio_file file;
    std::string source_name;      // the file name the compile's copy gets
    std::string include_folder;   // -I for the compile: the file's folder, or the examples' copy
    std::string examples_folder;  // a private copy of the embedded examples, for their #include
    std::string start_text;       // the text the page starts from without a file

    std::string kvorun;  // the path of kvorun, for a pixel's values; empty without one

    std::mutex programs_lock;
    std::map<int, std::shared_ptr<const compiled>> programs;
    int next_program = 1;

    std::atomic<unsigned long long> compile_generation{0};
    render_gate gate;
};

void send_json(httplib::Response& res, int status, const json& value)
{
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(value.dump(), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& message)
{
    send_json(res, status, json{{"error", message}});
}

// The request's body as a JSON object; false (with the answer sent) when it is none.
bool read_body(const httplib::Request& req, httplib::Response& res, json* body)
{
    if (req.body.size() > MAX_BODY_BYTES) {
        send_error(res, 413, "the request's body is over " + std::to_string(MAX_BODY_BYTES) + " bytes");
        return false;
    }
    *body = json::parse(req.body, nullptr, false);
    if (!body->is_object()) {
        send_error(res, 400, "the request's body is not a JSON object");
        return false;
    }
    return true;
}

std::string text_field(const json& body, const char* name)
{
    auto it = body.find(name);
    return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

int int_field(const json& body, const char* name, int otherwise)
{
    auto it = body.find(name);
    return it != body.end() && it->is_number_integer() ? it->get<int>() : otherwise;
}

const char* type_name(int type)
{
    switch (type) {
    case KVO_FLOAT: return "float";
    case KVO_COLOR: return "color";
    case KVO_POINT: return "point";
    case KVO_NORMAL: return "normal";
    case KVO_VECTOR: return "vector";
    default: return "string";
    }
}

// The parameters with their defaults (run at kvorun's default shading point and scene) and the variables that
// can be shown, for the page's controls and its variable menu.
json describe_program(const KvmProgram& program)
{
    KvmScene scene = kvm_default_scene();
    KvmState state;
    kvm_init_state(&state, program, scene);
    kvm_set_default_point(&state);
    bool defaults_ran = kvm_run_init(&state);
    json params = json::array(), variables = json::array();
    for (const KvmSymbol& sym : program.symbols) {
        if (sym.type != KVO_STRING)
            variables.push_back(sym.label);
        if (!sym.is_param)
            continue;
        json param = {{"name", sym.name}, {"type", type_name(sym.type)}, {"dim", sym.dim}};
        if (defaults_ran) {
            param["text"] = kvm_format_value(state, sym);
            if (sym.dim == 1 && sym.type == KVO_FLOAT) {
                param["value"] = json::array({kvm_get_float(state, sym.offset)});
            } else if (sym.dim == 1 && sym.type != KVO_STRING) {
                KvmVec3 v = kvm_get_triple(state, sym.offset);
                param["value"] = json::array({v.x, v.y, v.z});
            } else if (sym.dim == 1) {
                param["value"] = state.strings[sym.offset];
            }
        }
        params.push_back(param);
    }
    return json{{"shader", program.shadername},
                {"kind", program.shadertype == 1 ? "iso_function" : "surface"},
                {"params", params},
                {"variables", variables}};
}

// The parts of a streamed answer (of /api/compile and /api/render): each a line of JSON whose
// "part" says which it is (compile, image, error, cancelled) and "bytes" how many raw bytes
// follow it (an image's pixels), so that the page draws each part as it arrives.
void write_part(httplib::DataSink& sink, json header, const std::string& bytes = "")
{
    header["bytes"] = bytes.size();
    std::string line = header.dump() + "\n";
    sink.write(line.data(), line.size());
    if (!bytes.empty())
        sink.write(bytes.data(), bytes.size());
}

// What one request renders: the program, its settings, and whether a quick pass of a quarter
// of the size each way comes first.
struct render_job {
    std::shared_ptr<const compiled> program;
    RenderOptions options;
    bool quick = false;
};

// The quick pass has a quarter of the pixels along each side, 8 at least; none for an image
// that small.
constexpr int QUICK_DIVISOR = 4;
constexpr int QUICK_MIN_SIDE = 8;

// The bytes kvorender writes into its PNG, three a pixel, row by row from the top: 8-bit sRGB,
// or for a shown variable its display values as they are.
std::string image_bytes(const RenderImage& image)
{
    std::string pixels(image.rgb.size(), '\0');
    for (size_t i = 0; i < image.rgb.size(); i++) {
        float v = image.rgb[i];
        pixels[i] = static_cast<char>(image.display ? std::lround(255 * (v > 0 ? v < 1 ? v : 1 : 0))
                                                    : render_srgb8(v));
    }
    return pixels;
}

// An image's part: its size, the shown variable's range, and the first fault with its source
// place when the compile's line table has it.
json image_part(const compiled& program, const RenderImage& image, const char* pass)
{
    json part = {{"part", "image"},
                 {"pass", pass},
                 {"width", image.width},
                 {"height", image.height},
                 {"faults", image.fault_count}};
    if (image.range_found)
        part["range"] = json::array({image.range_lo, image.range_hi});
    if (image.fault_count > 0) {
        json fault = {{"x", image.fault.x},
                      {"y", image.fault.y},
                      {"message", kvo_fault_what(image.fault.message)},
                      {"first", image.first_fault}};
        if (const KvoLineEntry* e = kvo_line_at(program.places, image.fault.position))
            fault.update({{"file", e->place.file}, {"line", e->place.line}, {"column", e->place.column}});
        part["fault"] = fault;
    }
    return part;
}

// The quick pass (when asked) and the full image of JOB, each written as soon as it is drawn,
// both in one place at the render gate; a newer render cancels them.
void stream_renders(studio& s, const render_job& job, httplib::DataSink& sink)
{
    render_ticket ticket = enter_render(&s.gate, RENDER_WAIT_MS);
    if (!ticket.gate) {
        write_part(sink, {{"part", "error"}, {"error", "the renderer is busy"}});
        return;
    }
    struct pass {
        const char* name;
        int width, height;
    };
    std::vector<pass> passes;
    const RenderOptions& full = job.options;
    auto quick_side = [](int side) {
        return std::min(side, std::max(QUICK_MIN_SIDE, (side + QUICK_DIVISOR / 2) / QUICK_DIVISOR));
    };
    if (job.quick && (quick_side(full.width) < full.width || quick_side(full.height) < full.height))
        passes.push_back({"quick", quick_side(full.width), quick_side(full.height)});
    passes.push_back({"full", full.width, full.height});
    for (const pass& p : passes) {
        RenderOptions options = full;
        options.width = p.width;
        options.height = p.height;
        options.cancel = ticket.cancel.get();
        RenderImage image;
        std::string error;
        if (!render_image(job.program->program, options, &image, &error, nullptr)) {
            // Cancelled: a newer render took its place, and its picture comes instead.
            write_part(sink, ticket.cancel->load() ? json{{"part", "cancelled"}}
                                                   : json{{"part", "error"}, {"error", error}});
            break;
        }
        write_part(sink, image_part(*job.program, image, p.name), image_bytes(image));
        if (!sink.is_writable())
            break;
    }
    leave_render(&ticket);
}

// Answers with a stream: FIRST (unless null), then the images of JOB (unless null).
void send_stream(studio& s, httplib::Response& res, json first, std::shared_ptr<render_job> job)
{
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider("application/octet-stream",
                                     [&s, first, job](size_t, httplib::DataSink& sink) {
                                         if (!first.is_null())
                                             write_part(sink, first);
                                         if (job)
                                             stream_renders(s, *job, sink);
                                         sink.done();
                                         return true;
                                     });
}

// The render settings of BODY; false with the status and message of the answer when they are wrong.
bool read_render_options(const json& body, RenderOptions* options, int* status, std::string* error)
{
    *status = 400;
    options->width = int_field(body, "width", 256);
    options->height = int_field(body, "height", 256);
    if (!image_size_allowed(options->width, options->height)) {
        *status = 413;
        *error = "an image is 1 to " + std::to_string(MAX_IMAGE_SIDE) + " pixels a side and " +
                 std::to_string(MAX_IMAGE_PIXELS) + " pixels at most";
        return false;
    }
    std::string scene = text_field(body, "scene");
    if (scene == "plane")
        options->shape = RENDER_PLANE;
    else if (scene.empty() || scene == "sphere")
        options->shape = RENDER_SPHERE;
    else {
        *error = "the scene is sphere or plane, not \"" + scene + "\"";
        return false;
    }
    auto params = body.find("params");
    if (params != body.end() && params->is_object())
        for (auto& [name, value] : params->items())
            if (value.is_string())
                options->params.push_back({name, value.get<std::string>()});
    // Built-ins' starting values, as kvorender's --set gives them (the renderer checks the names).
    auto builtins = body.find("set");
    if (builtins != body.end() && builtins->is_object())
        for (auto& [name, value] : builtins->items())
            if (value.is_string())
                options->builtins.push_back({name, value.get<std::string>()});
    // A variable drawn instead of Ci, as kvorender's --show draws it (its range the image's own).
    options->show = text_field(body, "show");
    // The preview's own settings, read as kvorender reads its options. Only these: the page names
    // no file (no light rig) and nothing else of the renderer's command line.
    auto number = [](double x) {
        char text[32];
        std::snprintf(text, sizeof text, "%.9g", x);
        return std::string(text);
    };
    std::vector<std::pair<std::string, std::string>> settings;
    auto aa = body.find("aa");
    if (aa != body.end() && aa->is_number_integer())
        settings.push_back({"--aa", std::to_string(aa->get<int>())});
    auto time = body.find("time");
    if (time != body.end() && time->is_number())
        settings.push_back({"--time", number(time->get<double>())});
    auto orbit = body.find("orbit");
    if (orbit != body.end() && orbit->is_array() && orbit->size() == 2 && (*orbit)[0].is_number() &&
        (*orbit)[1].is_number())
        settings.push_back(
            {"--orbit", number((*orbit)[0].get<double>()) + "," + number((*orbit)[1].get<double>())});
    auto distance = body.find("distance");
    if (distance != body.end() && distance->is_number())
        settings.push_back({"--distance", number(distance->get<double>())});
    std::string up = text_field(body, "up");
    if (!up.empty())
        settings.push_back({"--up", up});
    std::string background = text_field(body, "background");
    if (!background.empty())
        settings.push_back({"--background", background});
    for (const auto& [option, value] : settings)
        if (!render_scene_option(option, value, options, error))
            return false;
    return true;
}

// The line table's text with FOLDER as the folder the compile ran in, so that kvorun run there
// (beside a copy of the source) reads a fault's source line from that copy.
std::string lines_in_folder(const std::string& lines, const std::string& folder)
{
    json table = json::parse(lines, nullptr, false);
    if (!table.is_object())
        return lines;
    table["directory"] = folder;
    return table.dump();
}

void handle_compile(studio& s, const httplib::Request& req, httplib::Response& res)
{
    json body;
    if (!read_body(req, res, &body))
        return;
    unsigned long long mine = ++s.compile_generation;
    compile_request request;
    request.compiler = s.compiler;
    request.text = text_field(body, "text");
    // A run-time fault is then named by its line.
    request.line_table = true;
    {
        std::lock_guard<std::mutex> hold(s.file_lock);
        request.file_name = s.source_name;
        request.include_folder = s.include_folder;
    }
    compile_job job;
    std::string problem;
    if (!start_compile(request, job, problem)) {
        send_error(res, 500, problem);
        return;
    }
    bool cancelled = false, timed_out = false;
    for (;;) {
        struct pollfd p = {job.stderr_fd, POLLIN, 0};
        poll(&p, 1, 20);
        if (!read_compile_output(job))
            break;
        // A newer text is being compiled: this one's result would be stale.
        if (s.compile_generation.load() != mine) {
            cancelled = true;
            break;
        }
        if (monotonic_ms() > job.deadline_ms) {
            timed_out = true;
            break;
        }
    }
    auto program = std::make_shared<compiled>();
    if (!cancelled && !timed_out) {
        std::ifstream in(job.object, std::ios::binary);
        program->object.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::ifstream table(job.object + ".lines", std::ios::binary);
        program->lines.assign(std::istreambuf_iterator<char>(table), std::istreambuf_iterator<char>());
        std::string ignored;
        if (!kvo_load_lines(job.object, program->object, &program->places, &ignored))
            program->lines.clear();
    }
    int status = finish_compile(job, cancelled || timed_out);
    if (cancelled) {
        send_stream(s, res, json{{"part", "cancelled"}}, nullptr);
        return;
    }
    compile_result result = parse_compiler_output(job.output);
    json diagnostics = json::array();
    for (const compiler_diagnostic& d : result.diagnostics)
        diagnostics.push_back({{"file", d.file},
                               {"line", d.line},
                               {"column", d.column},
                               {"end_column", d.end_column},
                               {"severity", d.warning ? "warning" : "error"},
                               {"message", d.message}});
    for (const std::string& line : result.other_lines)
        diagnostics.push_back(
            {{"file", ""}, {"line", 0}, {"column", 0}, {"severity", "error"}, {"message", line}});
    if (timed_out)
        diagnostics.push_back(
            {{"file", ""},
             {"line", 0},
             {"column", 0},
             {"severity", "error"},
             {"message", "the compile was stopped after " + std::to_string(COMPILE_SECONDS) + " seconds"}});
    json answer = {{"part", "compile"}, {"diagnostics", diagnostics}};
    std::vector<std::string> messages;
    std::shared_ptr<render_job> render;
    if (status == 0 && !program->object.empty()) {
        if (kvm_load(program->object, request.file_name + ".kvo", &program->program, &messages)) {
            program->name = request.file_name;
            program->text = request.text;
            answer.update(describe_program(program->program));
            program->params = answer["params"].dump();
            answer["signature"] = program->params;
            {
                std::lock_guard<std::mutex> hold(s.programs_lock);
                int id = s.next_program++;
                s.programs[id] = program;
                while (s.programs.size() > static_cast<size_t>(MAX_PROGRAMS))
                    s.programs.erase(s.programs.begin());
                answer["program"] = id;
            }
            // The preview of the new program follows in the same answer, with the page's
            // settings; its controls' values only when they were set for these parameters (else
            // the page shows the defaults again).
            auto settings = body.find("render");
            if (settings != body.end() && settings->is_object()) {
                render = std::make_shared<render_job>();
                render->program = program;
                render->quick = true;
                int failed = 0;
                std::string error;
                if (!read_render_options(*settings, &render->options, &failed, &error)) {
                    answer["render_error"] = error;
                    render = nullptr;
                } else if (text_field(*settings, "params_for") != program->params) {
                    render->options.params.clear();
                }
            }
        } else {
            for (const std::string& m : messages)
                answer["diagnostics"].push_back(
                    {{"file", ""}, {"line", 0}, {"column", 0}, {"severity", "error"}, {"message", m}});
        }
    }
    send_stream(s, res, answer, render);
}

std::shared_ptr<const compiled> find_program(studio& s, int id)
{
    std::lock_guard<std::mutex> hold(s.programs_lock);
    auto it = s.programs.find(id);
    return it == s.programs.end() ? nullptr : it->second;
}

// The program a render or pixel request names and its settings; null with the answer sent when
// either is wrong.
std::shared_ptr<const compiled> read_render_request(studio& s, const json& body, httplib::Response& res,
                                                    RenderOptions* options)
{
    int status = 0;
    std::string error;
    if (!read_render_options(body, options, &status, &error)) {
        send_error(res, status, error);
        return nullptr;
    }
    std::shared_ptr<const compiled> program = find_program(s, int_field(body, "program", 0));
    if (!program)
        send_error(res, 404, "no such program: compile the text again");
    return program;
}

void handle_render(studio& s, const httplib::Request& req, httplib::Response& res)
{
    json body;
    auto job = std::make_shared<render_job>();
    if (!read_body(req, res, &body) || !(job->program = read_render_request(s, body, res, &job->options)))
        return;
    auto quick = body.find("quick");
    job->quick = quick != body.end() && quick->is_boolean() && quick->get<bool>();
    send_stream(s, res, nullptr, job);
}

// kvorun --pixel on the program with the preview's settings, in a private folder of its own
// that holds the object, its line table and the source compiled.
void handle_pixel(studio& s, const httplib::Request& req, httplib::Response& res)
{
    json body;
    if (!read_body(req, res, &body))
        return;
    if (s.kvorun.empty()) {
        send_error(res, 200, "no kvorun beside the studio or in PATH: pixel values need it");
        return;
    }
    RenderOptions options;
    std::shared_ptr<const compiled> program = read_render_request(s, body, res, &options);
    if (!program)
        return;
    int x = int_field(body, "x", -1), y = int_field(body, "y", -1);
    if (x < 0 || y < 0 || x >= options.width || y >= options.height) {
        send_error(res, 400, "the pixel is outside the image");
        return;
    }
    // Only the program's own parameters reach kvorun's command line.
    for (const RenderParam& p : options.params)
        if (!kvm_find_parameter(program->program, p.name)) {
            send_error(res, 400, "the shader has no parameter " + p.name);
            return;
        }
    std::vector<std::string> args = {"./" + program->name + ".kvo", "--pixel",
                                     std::to_string(x) + "," + std::to_string(y)};
    for (const std::string& arg : render_scene_arguments(options))
        args.push_back(arg);
    std::string folder = make_private_folder();
    if (folder.empty()) {
        send_error(res, 500, std::string("cannot make a private folder: ") + std::strerror(errno));
        return;
    }
    {
        std::ofstream out(folder + "/" + program->name + ".kvo", std::ios::binary);
        out << program->object;
    }
    if (!program->lines.empty()) {
        std::ofstream out(folder + "/" + program->name + ".kvo.lines", std::ios::binary);
        out << lines_in_folder(program->lines, folder);
        std::ofstream source(folder + "/" + program->name, std::ios::binary);
        source << program->text;
    }
    kvorun_result run = run_kvorun(s.kvorun, args, folder, PIXEL_SECONDS);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (!run.started) {
        send_error(res, 500, "cannot start kvorun");
        return;
    }
    if (run.timed_out)
        run.output += "kvorun was stopped after " + std::to_string(PIXEL_SECONDS) + " seconds\n";
    send_json(res, 200, json{{"output", run.output}, {"status", run.status}});
}

void handle_state(studio& s, httplib::Response& res)
{
    std::lock_guard<std::mutex> hold(s.file_lock);
    json examples = json::array();
    if (!s.has_file)
        for (const embedded_file* e = studio_examples; e->name; e++)
            if (std::strchr(e->name, '/') == nullptr && std::strstr(e->name, ".sl") != nullptr)
                examples.push_back(e->name);
    send_json(res, 200,
              json{{"file", s.has_file ? json(s.file.path) : json(nullptr)},
                   {"name", s.source_name},
                   {"text", s.has_file ? s.file.base_text : s.start_text},
                   {"examples", examples},
                   {"limits", {{"side", MAX_IMAGE_SIDE}, {"pixels", MAX_IMAGE_PIXELS}}}});
}

void handle_example(studio& s, const httplib::Request& req, httplib::Response& res)
{
    json body;
    if (!read_body(req, res, &body))
        return;
    std::lock_guard<std::mutex> hold(s.file_lock);
    if (s.has_file) {
        send_error(res, 400, "the examples are offered only when the studio starts without a file");
        return;
    }
    std::string name = text_field(body, "name");
    const embedded_file* example = find_embedded(studio_examples, name.c_str());
    if (!example || name.find('/') != std::string::npos) {
        send_error(res, 404, "no example called \"" + name + "\"");
        return;
    }
    s.source_name = name;
    send_json(res, 200, json{{"name", name}, {"text", std::string(example->data, example->size)}});
}

void handle_save(studio& s, const httplib::Request& req, httplib::Response& res)
{
    json body;
    if (!read_body(req, res, &body))
        return;
    std::lock_guard<std::mutex> hold(s.file_lock);
    if (!s.has_file) {
        send_error(res, 400, "the studio was started without a file: there is nothing to save to");
        return;
    }
    auto force = body.find("force");
    std::string error;
    switch (save_studio_file(&s.file, text_field(body, "text"),
                             force != body.end() && force->is_boolean() && force->get<bool>(), &error)) {
    case SAVE_DONE: send_json(res, 200, json{{"saved", s.file.path}}); break;
    case SAVE_CHANGED_ON_DISK:
        // Not an HTTP error: the page asks the user and may save again with force.
        send_json(res, 200,
                  json{{"error", s.file.path + " changed on disk since it was loaded"}, {"changed", true}});
        break;
    case SAVE_FAILED: send_error(res, 500, error); break;
    }
}

void handle_disk(studio& s, bool take, httplib::Response& res)
{
    std::lock_guard<std::mutex> hold(s.file_lock);
    std::string text;
    bool changed = s.has_file && changed_on_disk(&s.file, &text);
    if (take && changed)
        take_disk_text(&s.file, text);
    send_json(res, 200, changed ? json{{"changed", true}, {"text", text}} : json{{"changed", false}});
}

// The page's files, or without them (a build without Node.js) how to get them.
void serve_page(const httplib::Request& req, httplib::Response& res)
{
    std::string name = req.path == "/" ? "index.html" : req.path.substr(1);
    const embedded_file* file = find_embedded(studio_page_files, name.c_str());
    if (!file) {
        if (!find_embedded(studio_page_files, "index.html") && req.path == "/") {
            res.set_content(std::string("kelvac-studio was built without its page: ") + NO_PAGE + "\n",
                            "text/plain; charset=utf-8");
            res.status = 503;
            return;
        }
        res.status = 404;
        res.set_content("not found\n", "text/plain; charset=utf-8");
        return;
    }
    const char* type = "application/octet-stream";
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".html") == 0)
        type = "text/html; charset=utf-8";
    else if (name.size() > 3 && name.compare(name.size() - 3, 3, ".js") == 0)
        type = "text/javascript; charset=utf-8";
    else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".css") == 0)
        type = "text/css; charset=utf-8";
    res.set_content(std::string(file->data, file->size), type);
}

// A private folder for the studio's own files (mode 0700), or empty.
std::string make_private_folder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/kelvac-studio.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return mkdtemp(name.data()) == nullptr ? "" : name.data();
}

// A private folder with the embedded examples, so that an example's #include finds its header.
std::string write_examples()
{
    std::string folder = make_private_folder();
    if (folder.empty())
        return "";
    for (const embedded_file* e = studio_examples; e->name; e++) {
        std::filesystem::path path = std::filesystem::path(folder) / e->name;
        std::error_code ignored;
        std::filesystem::create_directories(path.parent_path(), ignored);
        std::ofstream out(path, std::ios::binary);
        out.write(e->data, static_cast<std::streamsize>(e->size));
    }
    return folder;
}

// Opens the page in the user's browser through a redirect file in a private folder, so that the
// token never stands on a command line that other users can read. Says why when it does not.
std::string open_browser(const std::string& url)
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display == nullptr || display[0] == '\0') && (wayland == nullptr || wayland[0] == '\0')) {
        std::fprintf(stderr,
                     "kelvac-studio: no display (DISPLAY and WAYLAND_DISPLAY are unset): open the "
                     "address above in a browser\n");
        return "";
    }
    std::string opener = find_compiler("xdg-open", "");
    if (opener.empty()) {
        std::fprintf(stderr,
                     "kelvac-studio: xdg-open is not installed: open the address above in a browser\n");
        return "";
    }
    std::string folder = make_private_folder();
    if (folder.empty()) {
        std::fprintf(stderr, "kelvac-studio: cannot make a private folder for the browser: %s\n",
                     std::strerror(errno));
        return "";
    }
    std::string page = folder + "/open.html";
    int fd = open(page.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    std::string html =
        "<!DOCTYPE html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=" + url +
        "\"><title>kelvac-studio</title>\n";
    bool written = fd >= 0 && write(fd, html.data(), html.size()) == static_cast<ssize_t>(html.size());
    if (fd >= 0)
        close(fd);
    if (!written) {
        std::fprintf(stderr, "kelvac-studio: cannot write %s: open the address above in a browser\n",
                     page.c_str());
        return folder;
    }
    std::string file_url = "file://" + page;
    std::vector<char*> argv = {&opener[0], &file_url[0], nullptr};
    pid_t pid;
    if (posix_spawn(&pid, opener.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        std::fprintf(stderr, "kelvac-studio: cannot start xdg-open: open the address above in a browser\n");
    else
        std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    return folder;
}

}  // namespace

const embedded_file* find_embedded(const embedded_file* table, const char* name)
{
    for (const embedded_file* e = table; e->name; e++)
        if (std::strcmp(e->name, name) == 0)
            return e;
    return nullptr;
}

// A bad value is one line and status 2, as for the other tools; the usage is for a wrong command line.
[[noreturn]] static void bad_value(const std::string& message)
{
    std::fprintf(stderr, "kelvac-studio: %s\n", message.c_str());
    std::exit(2);
}

int main(int argc, char** argv)
{
    std::string file;
    int port = 0;
    bool browser = true;
    KvoOptions args("kelvac-studio", USAGE, argc, argv);
    while (args.next()) {
        std::string value;
        if (args.flag("--no-browser")) {
            browser = false;
        } else if (args.option("--port", &value, "a port number")) {
            char* end = nullptr;
            long n = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || n < 1 || n > 65535)
                bad_value("--port needs a port number from 1 to 65535, not \"" + value + "\"");
            port = static_cast<int>(n);
        } else if (!args.is_operand()) {
            args.unknown();
        } else if (!file.empty()) {
            args.usage_error("one shader file at a time");
        } else {
            file = args.arg();
        }
    }

    studio s;
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    s.compiler = find_compiler("", self);
    if (s.compiler.empty()) {
        std::fprintf(stderr, "kelvac-studio: cannot find kelvac beside this program or in PATH\n");
        return 2;
    }
    // kvorun beside the studio, as the compiler is, else from PATH.
    std::string beside = std::filesystem::path(self).parent_path().string() + "/kvorun";
    s.kvorun = access(beside.c_str(), X_OK) == 0 ? beside : find_compiler("kvorun", "");
    s.token = make_token();
    if (s.token.empty()) {
        std::fprintf(stderr, "kelvac-studio: cannot read the system's random source: %s\n",
                     std::strerror(errno));
        return 2;
    }
    if (!file.empty()) {
        std::string error;
        if (!load_studio_file(file, &s.file, &error)) {
            std::fprintf(stderr, "kelvac-studio: %s\n", error.c_str());
            return 2;
        }
        s.has_file = true;
        std::filesystem::path path(file);
        s.source_name = path.filename().string();
        s.include_folder = std::filesystem::absolute(path).parent_path().string();
    } else {
        s.examples_folder = write_examples();
        s.include_folder = s.examples_folder;
        s.source_name = "plastic.sl";
        const embedded_file* plastic = find_embedded(studio_examples, "plastic.sl");
        if (plastic)
            s.start_text.assign(plastic->data, plastic->size);
    }
    if (!find_embedded(studio_page_files, "index.html"))
        std::fprintf(stderr, "kelvac-studio: this build has no page: %s\n", NO_PAGE);

    // The signals that end the studio are taken by a thread of their own, which stops the server.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stop_signals, sig);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    httplib::Server server;
    server.set_payload_max_length(MAX_BODY_BYTES);
    // Answers go out at once: without it a small answer after a large one waits for the
    // browser's delayed acknowledgement, tens of milliseconds.
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(1000);
    server.set_default_headers({{"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'"},
                                {"Referrer-Policy", "no-referrer"},
                                {"X-Content-Type-Options", "nosniff"}});
    server.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
        request_facts facts;
        facts.method = req.method;
        facts.path = req.path;
        facts.host = req.get_header_value("Host");
        facts.has_origin = req.has_header("Origin");
        facts.origin = req.get_header_value("Origin");
        facts.token = req.get_header_value(TOKEN_HEADER);
        facts.chunked = req.has_header("Transfer-Encoding");
        facts.body_size =
            static_cast<size_t>(std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10));
        int status = refuse_status(facts, s.port, s.token);
        if (status == 0)
            return httplib::Server::HandlerResponse::Unhandled;
        res.status = status;
        res.set_header("Cache-Control", "no-store");
        res.set_content("refused\n", "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    });
    server.Get("/api/state", [&s](const httplib::Request&, httplib::Response& res) { handle_state(s, res); });
    server.Get("/api/disk",
               [&s](const httplib::Request&, httplib::Response& res) { handle_disk(s, false, res); });
    server.Post("/api/reload",
                [&s](const httplib::Request&, httplib::Response& res) { handle_disk(s, true, res); });
    server.Post("/api/compile",
                [&s](const httplib::Request& req, httplib::Response& res) { handle_compile(s, req, res); });
    server.Post("/api/render",
                [&s](const httplib::Request& req, httplib::Response& res) { handle_render(s, req, res); });
    server.Post("/api/example",
                [&s](const httplib::Request& req, httplib::Response& res) { handle_example(s, req, res); });
    server.Post("/api/save",
                [&s](const httplib::Request& req, httplib::Response& res) { handle_save(s, req, res); });
    server.Post("/api/pixel",
                [&s](const httplib::Request& req, httplib::Response& res) { handle_pixel(s, req, res); });
    server.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server.Get(R"(/[A-Za-z0-9_.-]*)", serve_page);

    if (port != 0) {
        if (!server.bind_to_port("127.0.0.1", port)) {
            std::fprintf(stderr, "kelvac-studio: cannot listen on 127.0.0.1:%d: %s\n", port,
                         std::strerror(errno));
            return 2;
        }
        s.port = port;
    } else {
        s.port = server.bind_to_any_port("127.0.0.1");
        if (s.port <= 0) {
            std::fprintf(stderr, "kelvac-studio: cannot listen on 127.0.0.1: %s\n", std::strerror(errno));
            return 2;
        }
    }
    std::string url = "http://127.0.0.1:" + std::to_string(s.port) + "/?token=" + s.token;
    std::printf("%s\n", url.c_str());
    std::fflush(stdout);
    std::string browser_folder = browser ? open_browser(url) : "";

    std::thread stopper([&server, stop_signals] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        server.stop();
    });
    stopper.detach();
    server.listen_after_bind();

    std::error_code ignored;
    if (!browser_folder.empty())
        std::filesystem::remove_all(browser_folder, ignored);
    if (!s.examples_folder.empty())
        std::filesystem::remove_all(s.examples_folder, ignored);
    return 0;
}
