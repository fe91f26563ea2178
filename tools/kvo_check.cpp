// Checking an object file: the header's numbers, symbols and constants against each other, the
// code's instructions and operands against the header, and the machine stack along every path.
// The instruction table below is this tool's own; only the opcode numbers come from opcodes.h.
// This restatement of the compiler's layout (the instruction table, its count NUM_OPS, the stack
// effects) is kept on purpose: the verifier checks what the compiler writes against rules written
// down a second time, so a mistake in the compiler's tables shows as a rejected file instead of
// being repeated here. It is the one table on the object-file side that is restated.
#include <algorithm>
#include <queue>
#include <unordered_map>
#include <unordered_set>

#include "kvo.h"
#include "opcodes.h"

namespace {

// What an operand of an instruction is, and so how it is checked.
enum Operand : unsigned char {
    NONE,
    TARGET,     // code position: a jump target
    F_READ,     // storage of a float that is read
    F_WRITE,    // storage of a float that is written
    T_READ,     // storage of a triple that is read
    T_WRITE,    // storage of a triple that is written (also a component of it)
    S_READ,     // string index of a string that is read
    S_WRITE,    // string index of a string variable that is written
    ARRAY_F,    // storage of a float array, pushed whole
    ARRAY_T,    // storage of a triple array, pushed whole
    ARRAY_LEN,  // storage of an array whose length is pushed
    DIM,        // noise dimension, 1 to 4
    PSPACE,     // point space code, 0 (a string on the stack) to 7
    CSPACE,     // colour space code, 0 (a string on the stack) to 6
    BASIS,      // spline basis code, 0 (a string on the stack) to 5
    COUNT,      // number of spline control points
    SLOTS,      // float slots of the printf arguments
    UNUSED      // operand of an instruction that must not occur
};

// How an instruction changes the stack; E_FIXED pops `pops` and pushes `pushes`.
enum Effect : unsigned char {
    E_FIXED,
    E_BRANCH,     // pops `pops` on both edges
    E_JMP,        // no effect, no fall-through
    E_ILLUM,      // branch edge into the body keeps `pops`, the fall-through edge pops them
    E_ARR,        // pops the index and applies it to the next instruction
    E_NOISE,      // pops the position the dimension names
    E_PNOISE,     // pops position and period as the dimension names
    E_TRANSFORM,  // pops a triple and a string per space operand 0
    E_SPLINE,     // pops [basis string], value, count n and n control points
    E_PUSHARR,    // pushes every element of an array
    E_PUSHALEN,   // pushes an array's length as a count
    E_PUSHC,      // pushes its operand as a count
    E_PRINTF,     // pops the arguments that fill its slot count, and strings below them
    E_END,        // ends the shader: the stack must be empty
    E_ENDINIT,    // ends the parameter defaults: the stack must be empty
    E_FRAME       // helper-function frame and call: never in the written code
};

struct OpRow {
    int op;              // opcode
    const char* name;    // mnemonic, used in the messages
    int size;            // bytes, opcode included
    Operand a, b;        // first and second operand
    Effect effect;       // how the stack changes
    const char* pops;    // entries popped, bottom first: f float, t triple, s string
    const char* pushes;  // entries pushed, bottom first
};

// clang-format off
constexpr OpRow op_rows[] = {
    {oABS,             "abs",             1, NONE,      NONE,   E_FIXED,     "f",    "f"},
    {oACOS,            "acos",            1, NONE,      NONE,   E_FIXED,     "f",    "f"},
    {oADD,             "add",             1, NONE,      NONE,   E_FIXED,     "ff",   "f"},
    {oADD3,            "add3",            1, NONE,      NONE,   E_FIXED,     "tt",   "t"},
    {oADDEQ,           "addeq",           3, F_WRITE,   NONE,   E_FIXED,     "f",    ""},
    {oADDEQ3,          "addeq3",          3, T_WRITE,   NONE,   E_FIXED,     "t",    ""},
    {oAMBIENT,         "ambient",         1, NONE,      NONE,   E_FIXED,     "",     "t"},
    {oAREA,            "area",            1, NONE,      NONE,   E_FIXED,     "t",    "f"},
    {oARR,             "arr",             1, NONE,      NONE,   E_ARR,       "f",    ""},
    {oARR3,            "arr3",            1, NONE,      NONE,   E_ARR,       "f",    ""},
    {oASIN,            "asin",            1, NONE,      NONE,   E_FIXED,     "f",    "f"},
    {oASSIGN,          "assign",          3, F_WRITE,   NONE,   E_FIXED,     "f",    ""},
    {oASSIGN3,         "assign3",         3, T_WRITE,   NONE,   E_FIXED,     "t",    ""},
    {oASSIGNS,         "assigns",         3, S_WRITE,   NONE,   E_FIXED,     "s",    ""},
    {oATAN,            "atan",            1, NONE,      NONE,   E_FIXED,     "f",    "f"},
    {oATAN2,           "atan2",           1, NONE,      NONE,   E_FIXED,     "ff",   "f"},
    {oCALCULATENORMAL, "calculatenormal", 1, NONE,      NONE,   E_FIXED,     "t",    "t"},
    {oCALL,            "call",            5, UNUSED,    UNUSED, E_FRAME,     "",     ""},
    {oCEIL,            "ceil",            1, NONE,      NONE,   E_FIXED,     "f",    "f"},
    {oCELLNOISE,       "cellnoise",       3, DIM,       NONE,   E_NOISE,     "",     "f"},
    {oCELLNOISE3,      "cellnoise3",      3, DIM,       NONE,   E_NOISE,     "",     "t"},
    {oCF2T,            "cf2t",            1, NONE,      NONE,   E_FIXED,     "f",    "t"},
    {oCHK,             "chk",             1, NONE,      NONE,   E_FIXED,     "",     ""},
    {oCLAMP,           "clamp",           1, NONE,      NONE,   E_FIXED,     "fff",  "f"},
    {oCLAMP3,          "clamp3",          1, NONE,      NONE,   E_FIXED,     "ttt",  "t"},
    {oCOMP,            "comp",            1, NONE,      NONE,   E_FIXED,     "tf",   "f"},
    {oCOS,             "cos",             1, NONE,      NONE,   E_FIXED,     "f",    "f"},
    {oCROSSP,          "crossp",          1, NONE,      NONE,   E_FIXED,     "tt",   "t"},
    {oCTRANSFORM,      "ctransform",      5, CSPACE,    CSPACE, E_TRANSFORM, "t",    "t"},
    {oDEGREES,         "degrees",         1, NONE,      NONE,   E_FIXED,     "f",    "f"},
    {oDEPTH,           "depth",           1, NONE,      NONE,   E_FIXED,     "t",    "f"},
    {oDERIV,           "deriv",           1, NONE,      NONE,   E_FIXED,     "ff",   "f"},
    {oDERIV3,          "deriv3",          1, NONE,      NONE,   E_FIXED,     "tf",   "t"},
    {oDIFFUSE,         "diffuse",         1, NONE,      NONE,   E_FIXED,     "t",    "t"},
    {oDISTANCE,        "distance",        1, NONE,      NONE,   E_FIXED,     "tt",   "f"},
    {oDIV,             "div",             1, NONE,      NONE,   E_FIXED,     "ff",   "f"},
    {oDIV3,            "div3",            1, NONE,      NONE,   E_FIXED,     "tt",   "t"},
    {oDIVEQ,           "diveq",           3, F_WRITE,   NONE,   E_FIXED,     "f",    ""},
    {oDIVEQ3,          "diveq3",          3, T_WRITE,   NONE,   E_FIXED,     "t",    ""},
    {oDOTP,            "dotp",            1, NONE,      NONE,   E_FIXED,     "tt",   "f"},
    {oDU,              "du",              1, NONE,      NONE,   E_FIXED,     "f",    "f"},
    {oDU3,             "du3",             1, NONE,      NONE,   E_FIXED,     "t",    "t"},
    {oDV,              "dv",              1, NONE,      NONE,   E_FIXED,     "f",    "f"},
    {oDV3,             "dv3",             1, NONE,      NONE,   E_FIXED,     "t",    "t"},
    {oEND,             "end",             1, NONE,      NONE,   E_END,       "",     ""},
    {oENDINIT,         "endinit",         1, NONE,      NONE,   E_ENDINIT,   "",     ""},
    {oEQ,              "eq",              3, TARGET,    NONE,   E_BRANCH,    "ff",   ""},
    {oEQ3,             "eq3",             3, TARGET,    NONE,   E_BRANCH,    "tt",   ""},
    {oEQS,             "eqs",             3, TARGET,    NONE,   E_BRANCH,    "ss",   ""},
    {oEXP,             "exp",             1, NONE,      NONE,   E_FIXED,     "f",    "f"},
    {oFSTART,          "fstart",          1, NONE,      NONE,   E_FRAME,     "",     ""},
    {oFACEFORWARD,     "faceforward",     1, NONE,      NONE,   E_FIXED,     "ttt",  "t"},
    {oFLOOR,           "floor",           1, NONE,      NONE,   E_FIXED,     "f",    "f"},
    {oFRESNEL,         "fresnel",         1, NONE,      NONE,   E_FIXED,     "ttf",  "ff"},
    {oFRESNEL2,        "fresnel2",        1, NONE,      NONE,   E_FIXED,     "ttf",  "ttff"},
    {oGE,              "ge",              3, TARGET,    NONE,   E_BRANCH,    "ff",   ""},
    {oGT,              "gt",              3, TARGET,    NONE,   E_BRANCH,    "ff",   ""},
    {oILLUM1,          "illum1",          3, TARGET,    NONE,   E_ILLUM,     "t",    ""},
    {oILLUM3,          "illum3",          3, TARGET,    NONE,   E_ILLUM,     "ttf",  ""},
    {oINVSQRT,         "inversesqrt",     1, NONE,      NONE,   E_FIXED,     "f",    "f"},
    {oJMP,             "jmp",             3, TARGET,    NONE,   E_JMP,       "",     ""},
    {oLE,              "le",              3, TARGET,    NONE,   E_BRANCH,    "ff",   ""},
    {oLENGTH,          "length",          1, NONE,      NONE,   E_FIXED,     "t",    "f"},
    {oLOG,             "log",             1, NONE,      NONE,   E_FIXED,     "f",    "f"},
    {oLOG2,            "log2",            1, NONE,      NONE,   E_FIXED,     "ff",   "f"},
    {oLT,              "lt",              3, TARGET,    NONE,   E_BRANCH,    "ff",   ""},
    {oMAX,             "max",             1, NONE,      NONE,   E_FIXED,     "ff",   "f"},
    {oMAX3,            "max3",            1, NONE,      NONE,   E_FIXED,     "tt",   "t"},
    {oMIN,             "min",             1, NONE,      NONE,   E_FIXED,     "ff",   "f"},
    {oMIN3,            "min3",            1, NONE,      NONE,   E_FIXED,     "tt",   "t"},
    {oMIX,             "mix",             1, NONE,      NONE,   E_FIXED,     "fff",  "f"},
    {oMIX3,            "mix3",            1, NONE,      NONE,   E_FIXED,     "ttf",  "t"},
    {oMOD,             "mod",             1, NONE,      NONE,   E_FIXED,     "ff",   "f"},
    {oMUL,             "mul",             1, NONE,      NONE,   E_FIXED,     "ff",   "f"},
    {oMUL3,            "mul3",            1, NONE,      NONE,   E_FIXED,     "tt",   "t"},
    {oMULEQ,           "muleq",           3, F_WRITE,   NONE,   E_FIXED,     "f",    ""},
    {oMULEQ3,          "muleq3",          3, T_WRITE,   NONE,   E_FIXED,     "t",    ""},
    {oNE,              "ne",              3, TARGET,    NONE,   E_BRANCH,    "ff",   ""},
    {oNE3,             "ne3",             3, TARGET,    NONE,   E_BRANCH,    "tt",   ""},
    {oNES,             "nes",             3, TARGET,    NONE,   E_BRANCH,    "ss",   ""},
    {oNEGATE,          "negate",          1, NONE,      NONE,   E_FIXED,     "f",    "f"},
    {oNEGATE3,         "negate3",         1, NONE,      NONE,   E_FIXED,     "t",    "t"},
    {oNOISE,           "noise",           3, DIM,       NONE,   E_NOISE,     "",     "f"},
    {oNOISE3,          "noise3",          3, DIM,       NONE,   E_NOISE,     "",     "t"},
    {oNORMALIZE,       "normalize",       1, NONE,      NONE,   E_FIXED,     "t",    "t"},
    {oNTRANSFORM,      "ntransform",      5, PSPACE,    PSPACE, E_TRANSFORM, "t",    "t"},
    {oPHONG,           "phong",           1, NONE,      NONE,   E_FIXED,     "ttf",  "t"},
    {oPI,              "pi",              1, NONE,      NONE,   E_FIXED,     "",     "f"},
    {oPNOISE,          "pnoise",          3, DIM,       NONE,   E_PNOISE,    "",     "f"},
    {oPNOISE3,         "pnoise3",         3, DIM,       NONE,   E_PNOISE,    "",     "t"},
    {oPOP,             "pop",             1, NONE,      NONE,   E_FIXED,     "f",    ""},
    {oPOP3,            "pop3",            1, NONE,      NONE,   E_FIXED,     "t",    ""},
    {oPOW,             "pow",             1, NONE,      NONE,   E_FIXED,     "ff",   "f"},
    {oPRINTF,          "printf",          5, S_READ,    SLOTS,  E_PRINTF,    "",     ""},
    {oPTLINED,         "ptlined",         1, NONE,      NONE,   E_FIXED,     "ttt",  "f"},
    {oPUSH,            "push",            3, F_READ,    NONE,   E_FIXED,     "",     "f"},
    {oPUSH3,           "push3",           3, T_READ,    NONE,   E_FIXED,     "",     "t"},
    {oPUSHALEN,        "pushalen",        3, ARRAY_LEN, NONE,   E_PUSHALEN,  "",     ""},
    {oPUSHARR,         "pusharr",         3, ARRAY_F,   NONE,   E_PUSHARR,   "",     "f"},
    {oPUSHARR3,        "pusharr3",        3, ARRAY_T,   NONE,   E_PUSHARR,   "",     "t"},
    {oPUSHC,           "pushc",           3, COUNT,     NONE,   E_PUSHC,     "",     ""},
    {oPUSHS,           "pushs",           3, S_READ,    NONE,   E_FIXED,     "",     "s"},
    {oRADIANS,         "radians",         1, NONE,      NONE,   E_FIXED,     "f",    "f"},
    {oRANDOM,          "random",          1, NONE,      NONE,   E_FIXED,     "",     "f"},
    {oRANDOM3,         "random3",         1, NONE,      NONE,   E_FIXED,     "",     "t"},
    {oREFLECT,         "reflect",         1, NONE,      NONE,   E_FIXED,     "tt",   "t"},
    {oREFRACT,         "refract",         1, NONE,      NONE,   E_FIXED,     "ttf",  "t"},
    {oRET,             "ret",             1, NONE,      NONE,   E_FRAME,     "",     ""},
    {oROTATE,          "rotate",          1, NONE,      NONE,   E_FIXED,     "tftt", "t"},
    {oROUND,           "round",           1, NONE,      NONE,   E_FIXED,     "f",    "f"},
    {oSETCOMP,         "setcomp",         3, T_WRITE,   NONE,   E_FIXED,     "ff",   ""},
    {oSETXCOMP,        "setxcomp",        3, T_WRITE,   NONE,   E_FIXED,     "f",    ""},
    {oSETYCOMP,        "setycomp",        3, T_WRITE,   NONE,   E_FIXED,     "f",    ""},
    {oSETZCOMP,        "setzcomp",        3, T_WRITE,   NONE,   E_FIXED,     "f",    ""},
    {oSIGN,            "sign",            1, NONE,      NONE,   E_FIXED,     "f",    "f"},
    {oSIN,             "sin",             1, NONE,      NONE,   E_FIXED,     "f",    "f"},
    {oSMOOTHSTEP,      "smoothstep",      1, NONE,      NONE,   E_FIXED,     "fff",  "f"},
    {oSPECULAR,        "specular",        1, NONE,      NONE,   E_FIXED,     "ttf",  "t"},
    {oSPECULARBRDF,    "specularbrdf",    1, NONE,      NONE,   E_FIXED,     "tttf", "t"},
    {oSPLINE,          "spline",          3, BASIS,     NONE,   E_SPLINE,    "f",    "f"},
    {oSPLINE3,         "spline3",         3, BASIS,     NONE,   E_SPLINE,    "t",    "t"},
    {oSQR,             "sqr",             1, NONE,      NONE,   E_FIXED,     "f",    "f"},
    {oSQRT,            "sqrt",            1, NONE,      NONE,   E_FIXED,     "f",    "f"},
    {oSTEP,            "step",            1, NONE,      NONE,   E_FIXED,     "ff",   "f"},
    {oSUB,             "sub",             1, NONE,      NONE,   E_FIXED,     "ff",   "f"},
    {oSUB3,            "sub3",            1, NONE,      NONE,   E_FIXED,     "tt",   "t"},
    {oSUBEQ,           "subeq",           3, F_WRITE,   NONE,   E_FIXED,     "f",    ""},
    {oSUBEQ3,          "subeq3",          3, T_WRITE,   NONE,   E_FIXED,     "t",    ""},
    {oTAN,             "tan",             1, NONE,      NONE,   E_FIXED,     "f",    "f"},
    {oTRACE,           "trace",           1, NONE,      NONE,   E_FIXED,     "tt",   "t"},
    {oTRANSFORM,       "transform",       5, PSPACE,    PSPACE, E_TRANSFORM, "t",    "t"},
    {oVTRANSFORM,      "vtransform",      5, PSPACE,    PSPACE, E_TRANSFORM, "t",    "t"},
    {oXCOMP,           "xcomp",           1, NONE,      NONE,   E_FIXED,     "t",    "f"},
    {oYCOMP,           "ycomp",           1, NONE,      NONE,   E_FIXED,     "t",    "f"},
    {oZCOMP,           "zcomp",           1, NONE,      NONE,   E_FIXED,     "t",    "f"},
};
// clang-format on

// The verifier's own count of the fixed instruction set, not NUM_OPCODES: see the top of the file.
constexpr int NUM_OPS = 135;

constexpr bool rows_in_opcode_order()
{
    for (int i = 0; i < NUM_OPS; i++)
        if (op_rows[i].op != i + 1)
            return false;
    return true;
}
static_assert(sizeof op_rows / sizeof op_rows[0] == NUM_OPS, "one row per opcode");
static_assert(rows_in_opcode_order(), "row i describes opcode i + 1");

const OpRow* op_row(int byte)
{
    return byte >= 1 && byte <= NUM_OPS ? &op_rows[byte - 1] : nullptr;
}

// Storage of one number symbol's elements: max(dim, 1) of them, since an open array parameter
// and [0] take one element. In 64 bits: a file's dimension may be any int.
long long storage_of(const KvoSym& s)
{
    return static_cast<long long>(kvo_slots_of(s.type)) * std::max(s.dim, 1);
}

// A stretch of storage that a storage operand may address.
struct Region {
    int start;         // first slot
    long long size;    // slots
    bool triple;       // elements are triples
    bool constant;     // a number constant: read only
    std::string name;  // for the messages
};

struct Insn {
    int pos;           // position in the written code
    const OpRow* row;  // its table row
    int a, b;          // operands, unsigned 16-bit
};

struct Checker {
    const KvoFile& f;
    std::vector<KvoProblem> problems;
    std::vector<Region> regions;  // storage that operands may address
    std::vector<Insn> insns;      // the decoded code
    std::vector<int> insn_at;     // instruction index at each byte position, -1 inside one
    std::vector<bool> is_target;  // per instruction: some jump lands on it
    bool tiled;                   // the instructions cover the code exactly

    // Lookups for the operands, built once after the layout is known, so that checking the code
    // takes time linear in its size: the first region that holds each slot an operand can name,
    // the first array symbol at each offset, and the string indexes that variables and
    // constants claim.
    bool indexed = false;
    std::vector<int> region_of;                       // per slot: index in `regions`, or -1
    std::unordered_map<int, const KvoSym*> array_of;  // offset -> first array symbol there
    std::unordered_set<int> string_variables, string_constants;

    void report(const std::string& text, int position = -1)
    {
        problems.push_back({text, position});
    }
};

std::string sym_ref(const KvoSym& s)
{
    return "symbol " + s.name + " (line " + std::to_string(s.line) + ")";
}

std::string const_ref(const KvoConst& c)
{
    return "constant on line " + std::to_string(c.line);
}

void check_header_numbers(Checker& c, bool functions_mode)
{
    const KvoFile& f = c.f;
    if (functions_mode) {
        if (f.requires_slots != KVO_BUILTIN_SLOTS)
            c.report("a functions-mode file must require " + std::to_string(KVO_BUILTIN_SLOTS) + " slots");
    } else if (f.requires_slots < KVO_BUILTIN_SLOTS || f.requires_slots > KVO_MAX_STORAGE) {
        c.report("; requires " + std::to_string(f.requires_slots) + " is outside " +
                 std::to_string(KVO_BUILTIN_SLOTS) + " to " + std::to_string(KVO_MAX_STORAGE));
    }
    if (f.numstrings < 0 || f.numstrings > KVO_MAX_STRINGS)
        c.report("; numstrings " + std::to_string(f.numstrings) + " is outside 0 to " +
                 std::to_string(KVO_MAX_STRINGS));
    if (f.codesize < 0)
        c.report("; codesize " + std::to_string(f.codesize) + " is negative");
    if (f.shaderstart < 0)
        c.report("shader start " + std::to_string(f.shaderstart) + " is negative");
    if (f.shadername == "-" && f.shaderstart != 0)
        c.report("a file without a shader must give the start 0");
}

// String variables and string constants share one index space, so no index may be claimed twice.
void check_strings(Checker& c)
{
    const KvoFile& f = c.f;
    std::vector<std::pair<int, std::string>> claims;
    for (const KvoSym& s : f.syms) {
        if (s.type != KVO_STRING)
            continue;
        if (s.offset < 0 || s.offset >= f.numstrings)
            c.report(sym_ref(s) + ": string index " + std::to_string(s.offset) +
                     " is not below ; numstrings " + std::to_string(f.numstrings));
        if (s.dim != 1)
            c.report(sym_ref(s) + ": a string variable must have dimension 1");
        claims.push_back({s.offset, sym_ref(s)});
    }
    for (const KvoConst& k : f.consts) {
        if (!k.is_string)
            continue;
        if (k.offset < 0 || k.offset >= f.numstrings)
            c.report(const_ref(k) + ": string index " + std::to_string(k.offset) +
                     " is not below ; numstrings " + std::to_string(f.numstrings));
        claims.push_back({k.offset, const_ref(k)});
    }
    std::stable_sort(claims.begin(), claims.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    for (size_t i = 1; i < claims.size(); i++)
        if (claims[i].first == claims[i - 1].first)
            c.report(claims[i].second + " takes string index " + std::to_string(claims[i].first) + " of " +
                     claims[i - 1].second);
}

// Symbols and number constants of a normally written file, and the storage regions they give.
void check_storage_layout(Checker& c)
{
    const KvoFile& f = c.f;
    for (const KvoBuiltin& b : kvo_builtins)
        c.regions.push_back({b.offset, kvo_slots_of(b.type), kvo_is_triple(b.type), false,
                             std::string("built-in ") + b.name});

    std::vector<const KvoSym*> syms;
    for (const KvoSym& s : f.syms) {
        if (s.type == KVO_STRING)
            continue;
        bool ok = true;
        if (s.dim < -1) {
            c.report(sym_ref(s) + ": dimension " + std::to_string(s.dim) + " is below -1");
            ok = false;
        }
        if (s.block < 0)
            c.report(sym_ref(s) + ": block " + std::to_string(s.block) + " is negative");
        if (s.offset < KVO_BUILTIN_SLOTS) {
            c.report(sym_ref(s) + " at " + std::to_string(s.offset) + " overlaps the built-in slots 0 to 43");
            ok = false;
        } else if (ok && static_cast<long long>(s.offset) + storage_of(s) > f.requires_slots) {
            c.report(sym_ref(s) + ": its storage " + std::to_string(s.offset) + " to " +
                     std::to_string(s.offset + storage_of(s) - 1) + " is not below ; requires " +
                     std::to_string(f.requires_slots));
        }
        if (ok) {
            syms.push_back(&s);
            c.regions.push_back({s.offset, storage_of(s), kvo_is_triple(s.type), false, "symbol " + s.name});
        }
    }
    std::stable_sort(syms.begin(), syms.end(),
                     [](const KvoSym* x, const KvoSym* y) { return x->offset < y->offset; });
    // In offset order, every later symbol that starts inside a symbol's storage overlaps it.
    for (size_t i = 0; i < syms.size(); i++)
        for (size_t j = i + 1; j < syms.size() && syms[j]->offset - syms[i]->offset < storage_of(*syms[i]);
             j++)
            c.report(sym_ref(*syms[j]) + " overlaps " + sym_ref(*syms[i]));

    // For the constants: the symbols by offset, with the furthest end among each one and those
    // before it, so that the symbols holding a slot are found by a search and a short walk back
    // (one step when no symbols overlap).
    std::vector<long long> reach(syms.size());
    for (size_t i = 0; i < syms.size(); i++)
        reach[i] = std::max(i > 0 ? reach[i - 1] : 0LL,
                            static_cast<long long>(syms[i]->offset) + storage_of(*syms[i]));
    std::unordered_map<int, std::vector<const KvoConst*>> numbers;  // by offset, in file order
    std::vector<const KvoSym*> holders;
    for (const KvoConst& k : f.consts) {
        if (k.is_string)
            continue;
        if (k.offset < KVO_BUILTIN_SLOTS || k.offset >= f.requires_slots) {
            c.report(const_ref(k) + ": offset " + std::to_string(k.offset) + " is outside the user storage " +
                     std::to_string(KVO_BUILTIN_SLOTS) + " to " + std::to_string(f.requires_slots - 1LL));
            continue;
        }
        size_t after = std::upper_bound(syms.begin(), syms.end(), k.offset,
                                        [](int offset, const KvoSym* s) { return offset < s->offset; }) -
                       syms.begin();
        holders.clear();
        for (size_t i = after; i-- > 0 && reach[i] > k.offset;)
            if (k.offset - syms[i]->offset < storage_of(*syms[i]))
                holders.push_back(syms[i]);
        for (size_t i = holders.size(); i-- > 0;)  // in offset order
            c.report(const_ref(k) + ": offset " + std::to_string(k.offset) + " lies inside " +
                     sym_ref(*holders[i]));
        std::vector<const KvoConst*>& same = numbers[k.offset];
        for (const KvoConst* other : same)
            c.report(const_ref(k) + " shares offset " + std::to_string(k.offset) + " with " +
                     const_ref(*other));
        same.push_back(&k);
        c.regions.push_back({k.offset, 1, false, true, "a number constant"});
    }
}

void check_functions_mode_header(Checker& c)
{
    const KvoFile& f = c.f;
    for (const KvoSym& s : f.syms)
        if (s.type != KVO_STRING)
            c.report(sym_ref(s) + ": a functions-mode file lists only string variables");
    std::unordered_set<int> offsets;
    for (const KvoConst& k : f.consts) {
        if (k.is_string)
            continue;
        if (k.offset < KVO_BUILTIN_SLOTS)
            c.report(const_ref(k) + ": offset " + std::to_string(k.offset) + " lies in the built-in slots");
        if (!offsets.insert(k.offset).second)
            c.report(const_ref(k) + " shares offset " + std::to_string(k.offset) + " with another constant");
    }
    for (const KvoFunc& fn : f.funcs) {
        std::string ref = "function " + fn.name + " (line " + std::to_string(fn.line) + ")";
        if (fn.start < 0)
            c.report(ref + ": start address " + std::to_string(fn.start) + " is negative");
        if (fn.ret_offset < KVO_BUILTIN_SLOTS)
            c.report(ref + ": return slot " + std::to_string(fn.ret_offset) + " lies in the built-in slots");
        for (size_t i = 0; i < fn.params.size(); i++) {
            const KvoParam& p = fn.params[i];
            std::string pref = ref + " parameter #" + std::to_string(p.number);
            if (p.number != static_cast<int>(i) + 1)
                c.report(pref + " should be numbered " + std::to_string(i + 1));
            if (p.type == KVO_STRING ? p.offset < 0 || p.offset >= f.numstrings
                                     : p.offset < KVO_BUILTIN_SLOTS)
                c.report(pref + ": offset " + std::to_string(p.offset) + " is out of range");
        }
    }
    if (!f.code.empty())
        c.report("a functions-mode file must have no code bytes");
}

// Walks the code by instruction sizes. Stops at an unknown opcode or at a cut instruction, since
// nothing after it can be decoded.
void decode(Checker& c)
{
    const std::vector<unsigned char>& code = c.f.code;
    int n = static_cast<int>(code.size());
    c.insn_at.assign(n, -1);
    c.tiled = true;
    for (int pos = 0; pos < n;) {
        const OpRow* row = op_row(code[pos]);
        if (!row) {
            c.report("invalid opcode " + std::to_string(code[pos]), pos);
            c.tiled = false;
            return;
        }
        if (pos + row->size > n) {
            c.report(std::string(row->name) + " cut short by the end of the code", pos);
            c.tiled = false;
            return;
        }
        Insn in{pos, row, 0, 0};
        if (row->size >= 3)
            in.a = code[pos + 1] << 8 | code[pos + 2];
        if (row->size >= 5)
            in.b = code[pos + 3] << 8 | code[pos + 4];
        c.insn_at[pos] = static_cast<int>(c.insns.size());
        c.insns.push_back(in);
        pos += row->size;
    }
}

// Operands are unsigned 16-bit values, so the lookups cover the slots below 65536 at most.
constexpr int OPERAND_SLOTS = 65536;

void build_index(Checker& c)
{
    const KvoFile& f = c.f;
    int slots = std::max(0, std::min(f.requires_slots, OPERAND_SLOTS));
    c.region_of.assign(slots, -1);
    // Regions in order, each taking the slots no earlier one holds; `next_free` skips the slots
    // already taken (with path halving), so overlapping regions cost no more than the slots.
    std::vector<int> next_free(slots + 1);
    for (int k = 0; k <= slots; k++)
        next_free[k] = k;
    auto find = [&](int k) {
        while (next_free[k] != k) {
            next_free[k] = next_free[next_free[k]];
            k = next_free[k];
        }
        return k;
    };
    for (size_t r = 0; r < c.regions.size(); r++) {
        const Region& region = c.regions[r];
        long long end =
            std::min(static_cast<long long>(region.start) + region.size, static_cast<long long>(slots));
        // A region that starts past the indexed slots holds none of them (and has no entry in
        // `next_free`).
        long long start = std::max(region.start, 0);
        if (start >= end)
            continue;
        for (int k = find(static_cast<int>(start)); k < end; k = find(k)) {
            c.region_of[k] = static_cast<int>(r);
            next_free[k] = k + 1;
        }
    }
    // Only an array whose storage lies inside what a file may declare, since the stack check
    // pushes an entry per element.
    long long array_end = std::min(f.requires_slots, KVO_MAX_STORAGE);
    for (const KvoSym& s : f.syms) {
        if (s.type == KVO_STRING)
            c.string_variables.insert(s.offset);
        else if ((s.dim > 1 || s.dim == -1) && s.offset + storage_of(s) <= array_end)
            c.array_of.emplace(s.offset, &s);
    }
    for (const KvoConst& k : f.consts)
        if (k.is_string)
            c.string_constants.insert(k.offset);
    c.indexed = true;
}

const Region* region_at(Checker& c, int offset)
{
    if (!c.indexed)
        build_index(c);
    if (offset < 0 || offset >= static_cast<int>(c.region_of.size()) || c.region_of[offset] < 0)
        return nullptr;
    return &c.regions[c.region_of[offset]];
}

const KvoSym* array_at(Checker& c, int offset)
{
    if (!c.indexed)
        build_index(c);
    auto it = c.array_of.find(offset);
    return it == c.array_of.end() ? nullptr : it->second;
}

void check_storage_operand(Checker& c, const Insn& in)
{
    const KvoFile& f = c.f;
    Operand kind = in.row->a;
    bool triple = kind == T_READ || kind == T_WRITE;
    bool write = kind == F_WRITE || kind == T_WRITE;
    std::string what = std::string(in.row->name) + " operand " + std::to_string(in.a);
    if (in.a + (triple ? 3 : 1) > f.requires_slots) {
        c.report(what + " is not below ; requires " + std::to_string(f.requires_slots), in.pos);
        return;
    }
    const Region* r = region_at(c, in.a);
    if (!r) {
        c.report(what + " names no variable or constant", in.pos);
    } else if (triple && (!r->triple || (in.a - r->start) % 3 != 0)) {
        c.report(what + " addresses " + (r->triple ? "a component of " : "") + r->name + ", not a triple",
                 in.pos);
    } else if (!triple && r->triple) {
        c.report(what + " addresses the triple " + r->name + ", not a float", in.pos);
    } else if (write && r->constant) {
        c.report(what + " writes into a number constant", in.pos);
    }
}

void check_string_operand(Checker& c, const Insn& in)
{
    const KvoFile& f = c.f;
    std::string what = std::string(in.row->name) + " operand " + std::to_string(in.a);
    if (in.a >= f.numstrings) {
        c.report(what + " is not below ; numstrings " + std::to_string(f.numstrings), in.pos);
        return;
    }
    if (!c.indexed)
        build_index(c);
    bool variable = c.string_variables.count(in.a) != 0, constant = c.string_constants.count(in.a) != 0;
    if (in.row->a == S_WRITE && !variable)
        c.report(what + " names no string variable", in.pos);
    else if (!variable && !constant)
        c.report(what + " names no string", in.pos);
}

void check_immediate(Checker& c, const Insn& in, Operand kind, int value)
{
    std::string what = std::string(in.row->name) + " operand " + std::to_string(value);
    switch (kind) {
    case DIM:
        if (value < 1 || value > 4)
            c.report(what + " is no dimension 1 to 4", in.pos);
        break;
    case PSPACE:
        if (value > 7)
            c.report(what + " is no point space code 0 to 7", in.pos);
        break;
    case CSPACE:
        if (value > 6)
            c.report(what + " is no colour space code 0 to 6", in.pos);
        break;
    case BASIS:
        if (value > 5)
            c.report(what + " is no spline basis code 0 to 5", in.pos);
        break;
    case COUNT:
        if (value < 1)
            c.report(what + ": a spline needs control points", in.pos);
        break;
    default: break;
    }
}

// The instructions one at a time: opcode classes, operands and the neighbours some need.
void check_instructions(Checker& c)
{
    const KvoFile& f = c.f;
    int n = static_cast<int>(f.code.size());
    c.is_target.assign(c.insns.size(), false);
    int endinit = -1, endinits = 0;
    for (const Insn& in : c.insns)
        if (in.row->op == oENDINIT) {
            endinits++;
            if (endinit < 0)
                endinit = in.pos;
        }
    if (endinits != 1)
        c.report("endinit occurs " + std::to_string(endinits) + " times instead of once");

    for (size_t i = 0; i < c.insns.size(); i++) {
        const Insn& in = c.insns[i];
        const OpRow& row = *in.row;
        const Insn* next = i + 1 < c.insns.size() ? &c.insns[i + 1] : nullptr;
        if (row.effect == E_FRAME)
            c.report(std::string(row.name) + " in the written code", in.pos);
        if (row.op == oEND && next)
            c.report("end before the end of the code", in.pos);
        switch (row.a) {
        case TARGET:
            if (in.a >= n || c.insn_at[in.a] < 0) {
                c.report(std::string(row.name) + " target " + std::to_string(in.a) +
                             " is no instruction of the code",
                         in.pos);
            } else {
                c.is_target[c.insn_at[in.a]] = true;
                // The defaults run once before the body; no jump joins the two.
                if (endinits == 1 && (in.pos < endinit ? in.a > endinit : in.a <= endinit))
                    c.report(std::string(row.name) + " to " + std::to_string(in.a) + " crosses endinit",
                             in.pos);
            }
            break;
        case F_READ:
        case F_WRITE:
        case T_READ:
        case T_WRITE: check_storage_operand(c, in); break;
        case S_READ:
        case S_WRITE: check_string_operand(c, in); break;
        case ARRAY_F:
        case ARRAY_T:
        case ARRAY_LEN: {
            const KvoSym* s = array_at(c, in.a);
            if (!s)
                c.report(std::string(row.name) + " operand " + std::to_string(in.a) + " names no array",
                         in.pos);
            else if ((row.a == ARRAY_F && kvo_is_triple(s->type)) ||
                     (row.a == ARRAY_T && !kvo_is_triple(s->type)))
                c.report(std::string(row.name) + " operand " + std::to_string(in.a) + " names the " +
                             (kvo_is_triple(s->type) ? "triple" : "float") + " array " + s->name,
                         in.pos);
            break;
        }
        default: check_immediate(c, in, row.a, in.a); break;
        }
        if (row.size == 5)
            check_immediate(c, in, row.b, in.b);

        if (row.effect == E_ARR) {
            // The index prefix and the instruction it indexes come as a pair: oARR with a float
            // access or a component store, oARR3 with a triple access.
            static const int float_forms[] = {oPUSH,  oASSIGN,  oADDEQ,    oSUBEQ,    oMULEQ,
                                              oDIVEQ, oSETCOMP, oSETXCOMP, oSETYCOMP, oSETZCOMP};
            static const int triple_forms[] = {oPUSH3, oASSIGN3, oADDEQ3, oSUBEQ3, oMULEQ3, oDIVEQ3};
            bool ok = false;
            if (next && row.op == oARR)
                ok = std::find(std::begin(float_forms), std::end(float_forms), next->row->op) !=
                     std::end(float_forms);
            if (next && row.op == oARR3)
                ok = std::find(std::begin(triple_forms), std::end(triple_forms), next->row->op) !=
                     std::end(triple_forms);
            if (!ok)
                c.report(std::string(row.name) + " is not followed by an instruction it can index", in.pos);
        }
        if (row.effect == E_ILLUM && (!next || next->row->op != oJMP))
            c.report(std::string(row.name) + " is not followed by its exit jump", in.pos);
    }
    if (c.insns.empty() || c.insns.back().row->op != oEND)
        c.report("the code does not end with end");
    // A jump between an index prefix and its instruction would index the wrong access.
    for (size_t i = 1; i < c.insns.size(); i++)
        if (c.is_target[i] && c.insns[i - 1].row->effect == E_ARR)
            c.report("jump into the access indexed by " + std::string(c.insns[i - 1].row->name),
                     c.insns[i].pos);
}

// The machine stack as a list of entries: 'f' float, 't' triple, 's' string, 'c' a count.
// A light loop's position, axis and angle stay on the stack while its body runs; they are its
// frame, which only that loop's head may take off again. A break or continue out of the body
// leaves the frame behind: where such a path meets one without it, the frame's slots become dead
// slots below everything else, which no instruction may ever reach.
struct Entry {
    char kind;   // entry kind
    int count;   // the count of a 'c' entry
    bool frame;  // part of a light loop's frame
    bool operator==(const Entry& o) const
    {
        return kind == o.kind && frame == o.frame && (kind != 'c' || count == o.count);
    }
};
struct Stack : std::vector<Entry> {
    bool dead = false;  // dead slots of left light loops lie below the entries
    bool operator==(const Stack& o) const
    {
        return dead == o.dead && static_cast<const std::vector<Entry>&>(*this) == o;
    }
    bool operator!=(const Stack& o) const
    {
        return !(*this == o);
    }
};

std::string describe(const Stack& st, size_t from)
{
    std::string s;
    for (size_t i = from; i < st.size(); i++) {
        if (!s.empty())
            s += ' ';
        s += st[i].kind;
        if (st[i].kind == 'c')
            s += std::to_string(st[i].count);
    }
    return s.empty() ? "nothing" : s;
}

// Frame slots are never read as values, so a frame triple may become three frame floats where
// two paths' frames meet slot by slot.
void split_frame(Stack& st, size_t i)
{
    const Entry slot{'f', 0, true};
    st[i] = slot;
    st.insert(st.begin() + static_cast<std::ptrdiff_t>(i), 2, slot);
}

// The slots a light loop head keeps as its frame: 3 for the position, 7 with axis and angle.
int frame_slots(const OpRow& head)
{
    int slots = 0;
    for (const char* k = head.pops; *k; k++)
        slots += *k == 't' ? 3 : 1;
    return slots;
}

// A jump back to a light loop's head resumes the loop: the frame slots on top of the stack are
// its arguments again. Nothing changes when the top holds no such frame; the head then finds
// what it finds.
void resume_frame(Stack& st, int slots)
{
    Stack s = st;
    size_t k = s.size();
    int sum = 0;
    while (sum < slots && k > 0 && s[k - 1].frame) {
        int width = s[k - 1].kind == 't' ? 3 : 1;
        if (sum + width > slots) {
            split_frame(s, k - 1);
            k += 2;
            continue;
        }
        sum += width;
        k--;
    }
    if (sum != slots)
        return;
    for (size_t i = k; i < s.size(); i++)
        s[i].frame = false;
    st = s;
}

std::string spaced(const std::string& kinds)
{
    std::string s;
    for (char k : kinds) {
        if (!s.empty())
            s += ' ';
        s += k;
    }
    return s;
}

enum Step { STEP_OK, STEP_FAIL, STEP_STOP };

struct Sim {
    Checker& c;
    std::string error;  // the problem of a failed step

    // Pops `kinds` (bottom first) off the top of the stack. A triple may also be three floats:
    // the triple constructor pushes its components one by one.
    bool take(Stack& st, const std::string& kinds, const char* name)
    {
        size_t top = st.size();
        for (size_t k = kinds.size(); k-- > 0;) {
            char need = kinds[k];
            if (top == 0) {
                error = std::string("stack underflow: ") + name + " needs " + spaced(kinds) +
                        ", the stack holds " + describe(st, 0) +
                        (st.dead ? " above the dead slots of left light loops" : "");
                return false;
            }
            if (st[top - 1].frame || (need == 't' && top >= 3 && st[top - 1].kind == 'f' &&
                                      (st[top - 2].frame || st[top - 3].frame))) {
                error = std::string(name) + " needs " + spaced(kinds) +
                        " on top of the stack, found the frame of a light loop";
                return false;
            }
            if (need == 't' && top >= 3 && st[top - 1].kind == 'f' && st[top - 2].kind == 'f' &&
                st[top - 3].kind == 'f') {
                top -= 3;
                continue;
            }
            if (st[top - 1].kind != need) {
                error = std::string(name) + " needs " + spaced(kinds) + " on top of the stack, found " +
                        describe(st, top - 1);
                return false;
            }
            top--;
        }
        st.resize(top);
        return true;
    }

    static void push(Stack& st, const char* kinds)
    {
        for (const char* k = kinds; *k; k++)
            st.push_back({*k, 0, false});
    }

    // [basis string] value, the control point count below it, and that many points below it.
    Step step_spline(const Insn& in, Stack& fall)
    {
        const OpRow& row = *in.row;
        if (in.a == 0 && !take(fall, "s", row.name))
            return STEP_FAIL;
        if (!take(fall, "f", row.name))
            return STEP_FAIL;
        if (fall.empty() || fall.back().kind != 'c') {
            error = std::string(row.name) + " needs the control point count below its value, found " +
                    describe(fall, fall.empty() ? 0 : fall.size() - 1);
            return STEP_FAIL;
        }
        int points = fall.back().count;
        fall.pop_back();
        if (!take(fall, std::string(points, row.pops[0]), row.name))
            return STEP_FAIL;
        push(fall, row.pushes);
        return STEP_OK;
    }

    // Arguments are pushed last first: pop until their slots add up to the count, then the
    // strings pushed before them (they take no slots).
    Step step_printf(const Insn& in, Stack& fall)
    {
        int slots = 0;
        while (slots < in.b) {
            if (fall.empty()) {
                error = "stack underflow: printf needs arguments of " + std::to_string(in.b) +
                        " float slots, found " + std::to_string(slots);
                return STEP_FAIL;
            }
            Entry e = fall.back();
            if (e.frame) {
                error = "printf needs arguments of " + std::to_string(in.b) +
                        " float slots, found the frame of a light loop";
                return STEP_FAIL;
            }
            fall.pop_back();
            if (e.kind == 'c') {
                error = "printf meets a control point count among its arguments";
                return STEP_FAIL;
            }
            slots += e.kind == 'f' ? 1 : e.kind == 't' ? 3 : 0;
        }
        if (slots != in.b) {
            error = "printf slot count " + std::to_string(in.b) + " splits a triple argument";
            return STEP_FAIL;
        }
        while (!fall.empty() && fall.back().kind == 's')
            fall.pop_back();
        return STEP_OK;
    }

    // Applies one instruction. `fall` gets the state on the fall-through edge, `branch` the one on
    // the jump edge (when `has_branch` is set).
    Step step(const Insn& in, Stack& fall, Stack& branch, bool& has_branch)
    {
        const OpRow& row = *in.row;
        has_branch = false;
        switch (row.effect) {
        case E_FIXED:
        case E_ARR:
            if (!take(fall, row.pops, row.name))
                return STEP_FAIL;
            push(fall, row.pushes);
            return STEP_OK;
        case E_BRANCH:
            if (!take(fall, row.pops, row.name))
                return STEP_FAIL;
            branch = fall;
            has_branch = true;
            return STEP_OK;
        case E_JMP:
            branch = fall;
            has_branch = true;
            return STEP_OK;
        case E_ILLUM: {
            // The body runs with the arguments kept as the loop's frame; leaving the loop drops them.
            branch = fall;
            has_branch = true;
            if (!take(fall, row.pops, row.name))
                return STEP_FAIL;
            for (size_t k = fall.size(); k < branch.size(); k++)
                branch[k].frame = true;
            return STEP_OK;
        }
        case E_NOISE:
        case E_PNOISE: {
            static const char* const noise_args[] = {"f", "ff", "t", "tf"};
            static const char* const pnoise_args[] = {"ff", "ffff", "tt", "tftf"};
            if (in.a < 1 || in.a > 4)
                return STEP_STOP;
            if (!take(fall, row.effect == E_NOISE ? noise_args[in.a - 1] : pnoise_args[in.a - 1], row.name))
                return STEP_FAIL;
            push(fall, row.pushes);
            return STEP_OK;
        }
        case E_TRANSFORM: {
            // The value is pushed first, then the to-space string, then the from-space string.
            std::string args = std::string("t") + (in.a == 0 ? "s" : "") + (in.b == 0 ? "s" : "");
            if (!take(fall, args, row.name))
                return STEP_FAIL;
            push(fall, row.pushes);
            return STEP_OK;
        }
        case E_SPLINE: return step_spline(in, fall);
        case E_PUSHARR:
        case E_PUSHALEN: {
            const KvoSym* s = array_at(c, in.a);
            if (!s)
                return STEP_STOP;
            int elements = std::max(s->dim, 1);
            if (row.effect == E_PUSHALEN)
                fall.push_back({'c', elements, false});
            else
                for (int i = 0; i < elements; i++)
                    push(fall, row.pushes);
            return STEP_OK;
        }
        case E_PUSHC: fall.push_back({'c', in.a, false}); return STEP_OK;
        case E_PRINTF: return step_printf(in, fall);
        case E_END:
        case E_ENDINIT:
            // Frames that jumps out of light loops left behind are never read again.
            if (std::any_of(fall.begin(), fall.end(), [](const Entry& e) { return !e.frame; })) {
                error =
                    std::string("the stack is not empty at ") + row.name + ": it holds " + describe(fall, 0);
                return STEP_FAIL;
            }
            return STEP_OK;
        case E_FRAME: return STEP_OK;
        }
        return STEP_OK;
    }
};

// The coarser of two stacks that differ only where one holds a triple and the other three
// floats, compared from the top. Where one path holds more below, it must be frames of light
// loops that path has jumped out of: they become dead slots. False when the stacks differ
// otherwise.
bool join(const Stack& x0, const Stack& y0, Stack& out)
{
    Stack x = x0, y = y0;
    auto three_floats = [](const Stack& st, size_t top) {
        return top >= 3 && st[top - 1].kind == 'f' && st[top - 2].kind == 'f' && st[top - 3].kind == 'f' &&
               !st[top - 2].frame && !st[top - 3].frame;
    };
    size_t i = x.size(), j = y.size();  // entries not yet matched, from the bottom
    std::vector<Entry> matched;         // from the top
    while (i > 0 && j > 0) {
        const Entry a = x[i - 1], b = y[j - 1];
        if (a.frame != b.frame)
            return false;
        if (a.frame && a.kind != b.kind) {
            if (a.kind == 't') {
                split_frame(x, i - 1);
                i += 2;
            } else {
                split_frame(y, j - 1);
                j += 2;
            }
        } else if (a == b) {
            matched.push_back(a);
            i--;
            j--;
        } else if (a.kind == 't' && three_floats(y, j)) {
            matched.push_back(a);
            i--;
            j -= 3;
        } else if (b.kind == 't' && three_floats(x, i)) {
            matched.push_back(b);
            j--;
            i -= 3;
        } else {
            return false;
        }
    }
    const Stack& longer = i > 0 ? x : y;
    for (size_t k = 0; k < std::max(i, j); k++)
        if (!longer[k].frame)
            return false;
    out.assign(matched.rbegin(), matched.rend());
    out.dead = x.dead || y.dead || i > 0 || j > 0;
    return true;
}

// Follows every path from the start. A jump target keeps the first stack that reaches it and
// every later path must bring the same one; other instructions have a single way in. The first
// stack problem ends the walk, since everything after it would only repeat it.
void check_stack(Checker& c)
{
    size_t n = c.insns.size();
    std::vector<Stack> at(n);
    std::vector<bool> reached(n, false), done(n, false);
    std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> work;
    Sim sim{c, {}};

    // Hands a stack to instruction i; false when it differs from the one already there. Three
    // floats on one path and a triple on another take the same slots and join as the triple;
    // the instruction is then walked again with it.
    auto arrive = [&](size_t i, const Stack& st) {
        if (!reached[i]) {
            reached[i] = true;
            at[i] = st;
            work.push(i);
            return true;
        }
        Stack joined;
        if (join(at[i], st, joined)) {
            if (joined != at[i]) {
                at[i] = joined;
                done[i] = false;
                work.push(i);
            }
            return true;
        }
        c.report("the stack differs between the paths into this instruction: " + describe(at[i], 0) +
                     " against " + describe(st, 0),
                 c.insns[i].pos);
        return false;
    };
    if (n == 0 || !arrive(0, {}))
        return;
    while (!work.empty()) {
        size_t i = work.top();
        work.pop();
        if (done[i])
            continue;
        Stack st = at[i];
        for (;;) {
            done[i] = true;
            const Insn& in = c.insns[i];
            Stack branch;
            bool has_branch = false;
            Step s = sim.step(in, st, branch, has_branch);
            if (s == STEP_FAIL) {
                c.report(sim.error, in.pos);
                return;
            }
            if (s == STEP_STOP)
                break;
            // Targets outside the code were reported with the operands.
            if (has_branch && in.a < static_cast<int>(c.insn_at.size()) && c.insn_at[in.a] >= 0) {
                size_t target = static_cast<size_t>(c.insn_at[in.a]);
                const OpRow& to = *c.insns[target].row;
                if (in.row->effect == E_JMP && to.effect == E_ILLUM)
                    resume_frame(branch, frame_slots(to));
                if (!arrive(target, branch))
                    return;
            }
            if (in.row->effect == E_JMP || in.row->effect == E_END || i + 1 >= n)
                break;
            i++;
            if (c.is_target[i]) {
                if (!arrive(i, st))
                    return;
                break;
            }
        }
    }
}

}  // namespace

std::vector<KvoProblem> kvo_check(const KvoFile& file)
{
    Checker c{file, file.problems, {}, {}, {}, {}, false, false, {}, {}, {}, {}};
    if (!file.header_ok)
        return c.problems;

    // The functions mode ("-f") writes the header alone: its function lines give it away, or a
    // non-zero code size with no code and no storage beyond the built-ins.
    bool functions_mode = !file.funcs.empty() || (file.requires_slots == KVO_BUILTIN_SLOTS &&
                                                  file.code.empty() && file.codesize != 0);
    check_header_numbers(c, functions_mode);
    check_strings(c);
    if (functions_mode) {
        check_functions_mode_header(c);
        return c.problems;
    }
    check_storage_layout(c);
    if (static_cast<int>(file.code.size()) != file.codesize)
        c.report("the code has " + std::to_string(file.code.size()) + " bytes, ; codesize says " +
                 std::to_string(file.codesize));
    if (file.shadername == "-") {
        if (!file.code.empty())
            c.report("a file without a shader must have no code");
        return c.problems;
    }
    if (!file.has_separator)
        return c.problems;
    decode(c);
    if (!c.tiled)
        return c.problems;
    check_instructions(c);
    check_stack(c);
    return c.problems;
}

KvoStorageUse kvo_storage_use(int op)
{
    const OpRow* row = op_row(op);
    if (row == nullptr)
        return KVO_NO_STORAGE;
    switch (row->a) {
    case F_READ:
    case T_READ:
    case ARRAY_F:
    case ARRAY_T:
    case ARRAY_LEN: return KVO_READS;
    case F_WRITE:
    case T_WRITE: break;
    default: return KVO_NO_STORAGE;
    }
    switch (op) {
    case oADDEQ:
    case oADDEQ3:
    case oSUBEQ:
    case oSUBEQ3:
    case oMULEQ:
    case oMULEQ3:
    case oDIVEQ:
    case oDIVEQ3: return KVO_UPDATES;
    default: return KVO_WRITES;
    }
}

bool kvo_is_storage_op(int op)
{
    return kvo_storage_use(op) != KVO_NO_STORAGE;
}

bool kvo_is_string_op(int op)
{
    const OpRow* row = op_row(op);
    return row != nullptr && (row->a == S_READ || row->a == S_WRITE);
}

std::string kvo_problem_line(const std::string& filename, const KvoProblem& problem)
{
    std::string line = filename + ": " + problem.text;
    if (problem.position >= 0)
        line += " at position " + std::to_string(problem.position);
    return line;
}

const char* kvo_mnemonic(int op)
{
    const OpRow* row = op_row(op);
    return row != nullptr ? row->name : nullptr;
}

int kvo_op_size(int op)
{
    const OpRow* row = op_row(op);
    return row != nullptr ? row->size : 0;
}

bool kvo_is_branch(int op)
{
    const OpRow* row = op_row(op);
    return row != nullptr && row->a == TARGET;
}
