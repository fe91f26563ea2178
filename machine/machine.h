// The shader machine: runs an object file's code on a stack of floats. A program is loaded once
// (read, verified and decoded) and is then read-only, so any number of threads may run it at once,
// each with its own KvmState. A state holds everything one run changes: storage, strings, the
// stack, printf output and the fault. Nothing here is global, so a `trace` callback may run fresh
// states from inside a run.
#ifndef KELVAC_MACHINE_MACHINE_H
#define KELVAC_MACHINE_MACHINE_H

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kvo.h"
#include "scene.h"

constexpr int KVM_STACK_SLOTS = 65536;              // machine stack, in float slots
constexpr long long KVM_DEFAULT_STEPS = 100000000;  // instructions one run may execute

// A variable a caller can read or set: a built-in or a "; sym" line of the header.
struct KvmSymbol {
    std::string name;   // the variable's name
    std::string label;  // how kvorun prints it: the name, or NAME@BLOCK when the name repeats
    int type;           // type code, KVO_FLOAT to KVO_STRING (kvo.h)
    int offset;         // first storage slot; the string index of a string
    int dim;            // elements: 1 for a scalar
    int block;          // block depth of the declaration: 0 for parameters and built-ins
    bool builtin;       // one of the twenty built-in variables
    bool is_param;      // a shader parameter ("; sym" line with block 0)
};

// One decoded instruction. `op` is the machine's own operation code (machine/program.h), which
// may fuse an index prefix with the instruction it indexes.
struct KvmInsn {
    uint16_t op;  // operation
    uint16_t a;   // first operand: storage offset, string index, immediate or target instruction
    int32_t b;    // second operand, or the array bound of an indexed access
};

struct KvmFastCode;

// A loaded object file. Built by kvm_load and never changed afterwards.
struct KvmProgram {
    std::string filename;                      // for messages
    std::string shadername;                    // "; shadername"
    int shadertype;                            // 0 surface, 1 iso_function
    int requires_slots;                        // storage in float slots
    int numstrings;                            // string indices in use
    std::vector<KvmInsn> code;                 // decoded instructions, ending with a sentinel
    std::vector<int> positions;                // code position of each instruction, for faults
    std::vector<uint8_t> opcodes;              // the object file's opcode of each instruction
    int body_start;                            // first instruction after endinit
    int illum_loops;                           // light loop instructions in the code
    std::vector<float> initial_slots;          // storage with the number constants in place
    std::vector<std::string> initial_strings;  // string constants' texts, escapes resolved
    std::vector<KvmSymbol> symbols;            // built-ins first, then the "; sym" lines in storage order
    bool uses_random;                          // the code holds random or random3
    std::shared_ptr<const KvmFastCode> fast;   // the fast form of the code (machine/program.h)
};

// Reads, verifies and decodes an object file's whole text. On refusal returns false and appends
// the reasons (the reader's and verifier's lines, "FILE: PROBLEM at position N") to `messages`.
bool kvm_load(const std::string& text, const std::string& filename, KvmProgram* program,
              std::vector<std::string>* messages);

// Reads the object file `file` and loads it for the command `tool`. When it cannot, prints each
// reason ("FILE: cannot read the file", kvo_source_message's line for a shader source, or
// kvm_load's lines) as "TOOL: REASON" on standard error and returns false.
bool kvm_load_file(const char* tool, const char* file, KvmProgram* program);

// The symbol called `name` (or a label NAME@BLOCK); null when there is none. A parameter wins
// over a local of the same name.
const KvmSymbol* kvm_find_symbol(const KvmProgram& program, const std::string& name);

// The shader parameter called `name` (or a label NAME@0 when the name repeats); null when there
// is none. Only parameters are looked at, so that one named like a built-in can be set.
const KvmSymbol* kvm_find_parameter(const KvmProgram& program, const std::string& name);

// How a run ended.
enum KvmStatus {
    KVM_READY,    // nothing run yet, or the last phase ended normally
    KVM_FAULTED,  // a run-time fault ended the run: see `fault`
};

// An active light loop of a run.
struct KvmIllum {
    int head;        // instruction index of its illum1 or illum3
    int next_light;  // index in the scene's lights of the next light to try
    KvmVec3 p;       // position
    KvmCone cone;    // the statement's cone
};

// Everything one run changes. Fill it with kvm_init_state, then set variables, then run.
struct KvmState {
    const KvmProgram* program;             // what runs
    const KvmScene* scene;                 // the world around the shading point
    std::vector<float> slots;              // storage
    std::vector<std::string> strings;      // string table
    std::vector<float> stack;              // the machine stack, KVM_STACK_SLOTS slots
    std::vector<KvmIllum> illums;          // active light loops, innermost last
    std::string output;                    // what printf wrote (when `keep_output`)
    size_t output_bytes;                   // bytes printf wrote, kept or not: at most 16 MB a run
    bool keep_output;                      // false: printf output is counted, not kept
    long long step_limit;                  // instructions a run (init and body together) may execute
    long long steps;                       // instructions executed so far
    int ray_depth;                         // 0 for a camera ray; a trace callback sets its own depth
    uint64_t random_state;                 // random(), seeded from P, s and t when the body starts
    KvmStatus status;                      // how the last run ended
    std::string fault;                     // the fault message: "position N (mnemonic): what"
    int fault_position;                    // code position of the faulting instruction, -1 for none
    std::vector<float> scratch;            // spline control points of float splines
    std::vector<KvmVec3> scratch_triples;  // and of triple splines

    std::vector<KvmLight> prepared_lights;  // the lights that light_preps were worked out for
    std::vector<KvmLightPrep> light_preps;  // per light of the scene, for the light loops
    float cone_angle = NAN;                 // the last illuminance cone's angle
    double cone_cos = 0;                    // and its cosine
    // Runs take the straightforward interpreter instead of the fast form (the same results, more
    // slowly: the oracle the fast form is tested against). kvm_init_state leaves it as it is.
    bool straightforward = false;
};

// Prepares `state` to run `program` in `scene`: storage as the program starts it (constants in
// place, every variable 0), strings, an empty stack, the step limit KVM_DEFAULT_STEPS and ray
// depth 0 (set either afterwards). Both must outlive the state. May be called again on the same
// state to reuse its memory for the next shading point.
void kvm_init_state(KvmState* state, const KvmProgram& program, const KvmScene& scene);

// Puts kvorun's default shading point into the built-in variables (see docs/machine.md).
void kvm_set_default_point(KvmState* state);

// Sets a variable from kvorun's VALUE text: a number, a triple "x,y,z", an array "a,b,...", a
// string's text; numbers are read the same in every locale. A float given for a triple fills all
// three components. Returns false with a message in *error when the text does not fit the type.
bool kvm_set_value(KvmState* state, const KvmSymbol& symbol, const std::string& text, std::string* error);

// One number of a VALUE text, as kvm_set_value reads it: blanks around it and a sign allowed.
bool kvm_parse_number(const std::string& text, float* value);

// Direct access for callers that set many points (the renderer): storage slots by offset.
void kvm_set_float(KvmState* state, int slot, float value);
void kvm_set_triple(KvmState* state, int slot, const KvmVec3& value);
float kvm_get_float(const KvmState& state, int slot);
KvmVec3 kvm_get_triple(const KvmState& state, int slot);

// Whether the environment asks for the straightforward interpreter: KELVAC_MACHINE=straightforward
// (read once). kvorun and kvorender set each state's `straightforward` from it.
bool kvm_straightforward_from_environment();

// Runs the parameter defaults (position 0 to endinit), then the body (to end). Each returns
// true when the phase ended normally, false after a fault (state->status is KVM_FAULTED).
// kvm_run does both, for callers without parameter overrides.
bool kvm_run_init(KvmState* state);
bool kvm_run_body(KvmState* state);
bool kvm_run(KvmState* state);

// A variable's value as kvorun prints it: %g numbers, "(x, y, z)", "[a, b, ...]", "\"text\"".
std::string kvm_format_value(const KvmState& state, const KvmSymbol& symbol);

#endif
