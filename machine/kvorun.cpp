// kvorun: runs a compiled shader once at the default shading point and prints what it computed:
// the printf output, then every variable of the header, then Ci and Oi (and iso_val). Status 0
// after a normal run, 1 after a run-time fault, 2 when the shader could not be run at all.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "machine.h"
#include "options.h"

namespace {

struct Setting {
    bool param;         // --param, else --set
    std::string name;   // variable name
    std::string value;  // VALUE text
};

const char USAGE[] =
    "usage: kvorun FILE.kvo [--param NAME=VALUE]... [--set NAME=VALUE]... [--steps N]\n"
    "       kvorun --help | --version\n";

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
    if (s.param)
        sym = kvm_find_parameter(program, s.name);
    else
        for (const KvmSymbol& candidate : program.symbols)
            if (!sym && candidate.builtin && candidate.name == s.name)
                sym = &candidate;
    if (!sym)
        error(s.param ? "the shader has no parameter " + s.name : s.name + " is not a built-in variable");
    std::string message;
    if (!kvm_set_value(state, *sym, s.value, &message))
        error(message);
}

// A --param or --set option's NAME=VALUE.
Setting setting(const KvoOptions& args, bool param, const std::string& assignment)
{
    size_t sep = assignment.find('=');
    if (sep == std::string::npos || sep == 0)
        args.usage_error(std::string(param ? "--param" : "--set") + " needs NAME=VALUE, not \"" + assignment +
                         "\"");
    return {param, assignment.substr(0, sep), assignment.substr(sep + 1)};
}

}  // namespace

int main(int argc, char** argv)
{
    const char* file = nullptr;
    std::vector<Setting> settings;
    long long steps = KVM_DEFAULT_STEPS;
    KvoOptions args("kvorun", USAGE, argc, argv);
    while (args.next()) {
        std::string value;
        if (args.option("--steps", &value, "a positive number of instructions")) {
            if (!kvo_parse_count(value, &steps))
                error("--steps needs a positive number of instructions up to 9223372036854775807, not \"" +
                      value + "\"");
        } else if (args.option("--param", &value, "NAME=VALUE")) {
            settings.push_back(setting(args, true, value));
        } else if (args.option("--set", &value, "NAME=VALUE")) {
            settings.push_back(setting(args, false, value));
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

    KvmProgram program;
    if (!kvm_load_file("kvorun", file, &program))
        return 2;

    KvmScene scene = kvm_default_scene();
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
        if (sym.builtin && (sym.offset == KVO_CI || sym.offset == KVO_OI ||
                            (sym.offset == KVO_ISO_VAL && program.shadertype == 1)))
            std::printf("%s = %s\n", sym.label.c_str(), kvm_format_value(state, sym).c_str());
    return std::fflush(stdout) == 0 ? 0 : 2;
}
