// kvorun: runs a compiled shader once at the default shading point and prints what it computed:
// the printf output, then every variable of the header, then Ci and Oi (and iso_val). Status 0
// after a normal run, 1 after a run-time fault, 2 when the shader could not be run at all.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "machine.h"

namespace {

struct Setting {
    bool param;         // --param, else --set
    std::string name;   // variable name
    std::string value;  // VALUE text
};

[[noreturn]] void usage_error(const std::string& message)
{
    if (!message.empty())
        std::fprintf(stderr, "kvorun: %s\n", message.c_str());
    std::fprintf(stderr,
                 "usage: kvorun FILE.kvo [--param NAME=VALUE]... [--set NAME=VALUE]... [--steps N] [--lights FILE]\n");
    std::exit(2);
}

[[noreturn]] void error(const std::string& message)
{
    std::fprintf(stderr, "kvorun: %s\n", message.c_str());
    std::exit(2);
}

// --param names a parameter (NAME, or NAME@0 when the name repeats), --set a built-in; a shader
// variable may share a built-in's name, so each looks only among its own kind.
void apply(KvmState* state, const KvmProgram& program, const Setting& s)
{
    const KvmSymbol* sym = nullptr;
    for (const KvmSymbol& candidate : program.symbols)
        if (!sym && (s.param ? candidate.is_param && (candidate.label == s.name || candidate.name == s.name)
                             : candidate.builtin && candidate.name == s.name))
            sym = &candidate;
    if (!sym)
        error(s.param ? "the shader has no parameter " + s.name : s.name + " is not a built-in variable");
    std::string message;
    if (!kvm_set_value(state, *sym, s.value, &message))
        error(message);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* file = nullptr;
    std::vector<Setting> settings;
    long long steps = KVM_DEFAULT_STEPS;
    std::string lights_file;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::printf("usage: kvorun FILE.kvo [--param NAME=VALUE]... [--set NAME=VALUE]... [--steps N] [--lights FILE]\n");
            return 0;
        }
        if (arg == "--steps" || arg.rfind("--steps=", 0) == 0) {
            std::string count = arg.size() > 7 ? arg.substr(8) : i + 1 < argc ? argv[++i] : "";
            char* end = nullptr;
            steps = std::strtoll(count.c_str(), &end, 10);
            if (count.empty() || *end != '\0' || steps < 1)
                usage_error("--steps needs a positive number of instructions");
            continue;
        }
        if (arg == "--lights" || arg.rfind("--lights=", 0) == 0) {
            if (arg.size() == 8 && i + 1 >= argc)
                usage_error("--lights needs a file");
            lights_file = arg.size() > 8 ? arg.substr(9) : argv[++i];
            continue;
        }
        bool param = arg == "--param" || arg.rfind("--param=", 0) == 0;
        bool set = arg == "--set" || arg.rfind("--set=", 0) == 0;
        if (param || set) {
            std::string assignment;
            size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                assignment = arg.substr(eq + 1);
            } else if (i + 1 < argc) {
                assignment = argv[++i];
            } else {
                usage_error(arg + " needs NAME=VALUE");
            }
            size_t sep = assignment.find('=');
            if (sep == std::string::npos || sep == 0)
                usage_error(arg + " needs NAME=VALUE, not \"" + assignment + "\"");
            settings.push_back({param, assignment.substr(0, sep), assignment.substr(sep + 1)});
        } else if (arg.size() > 1 && arg[0] == '-') {
            usage_error("unknown option " + arg);
        } else if (file) {
            usage_error("one object file at a time");
        } else {
            file = argv[i];
        }
    }
    if (!file)
        usage_error("");

    KvmProgram program;
    if (!kvm_load_file("kvorun", file, &program))
        return 2;

    KvmScene scene = kvm_default_scene();
    std::string message;
    if (!lights_file.empty() && !kvm_read_lights(lights_file, &scene.lights, &message))
        error("--lights " + message);
    KvmState state;
    kvm_init_state(&state, program, scene);
    kvm_set_default_point(&state);
    state.step_limit = steps;
    for (const Setting& s : settings)
        if (!s.param)
            apply(&state, program, s);
    bool ok = kvm_run_init(&state);
    if (ok) {
        for (const Setting& s : settings)
            if (s.param)
                apply(&state, program, s);
        ok = kvm_run_body(&state);
    }
    std::fwrite(state.output.data(), 1, state.output.size(), stdout);
    if (!ok) {
        std::fflush(stdout);
        std::fprintf(stderr, "kvorun: %s: run-time fault at %s\n", file, state.fault.c_str());
        return 1;
    }
    for (const KvmSymbol& sym : program.symbols)
        if (!sym.builtin)
            std::printf("%s = %s\n", sym.label.c_str(), kvm_format_value(state, sym).c_str());
    for (const KvmSymbol& sym : program.symbols)
        if (sym.builtin && (sym.offset == KVM_CI || sym.offset == KVM_OI ||
                            (sym.offset == KVM_ISO_VAL && program.shadertype == 1)))
            std::printf("%s = %s\n", sym.label.c_str(), kvm_format_value(state, sym).c_str());
    return std::fflush(stdout) == 0 ? 0 : 2;
}
