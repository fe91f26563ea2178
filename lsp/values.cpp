// The machine's run of a document's object, as kvorun runs it without options.
#include "values.h"

#include "machine.h"

default_point_values run_at_default_point(const std::string& object, const std::string& name)
{
    default_point_values values;
    KvmProgram program;
    std::vector<std::string> messages;
    if (!kvm_load(object, name, &program, &messages)) {
        values.problem = "the machine refused the object";
        if (!messages.empty())
            values.problem += ": " + messages.front();
        return values;
    }
    KvmScene scene = kvm_default_scene();
    KvmState state;
    kvm_init_state(&state, program, scene);
    kvm_set_default_point(&state);
    state.step_limit = HOVER_STEPS;
    if (!kvm_run(&state)) {
        values.problem = "run-time fault at " + state.fault;
        return values;
    }
    for (const KvmSymbol& sym : program.symbols)
        values.variables.push_back({sym.name, sym.label + " = " + kvm_format_value(state, sym)});
    return values;
}
