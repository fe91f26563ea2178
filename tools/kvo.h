// Reading and checking object files: the verifier that the tests, the fuzzer and the kvocheck
// command share. It knows the object file layout and the instruction set on its own (its own
// instruction table, only the opcode numbers come from opcodes.h), so that it checks the
// compiler's output rather than repeating the compiler's code. It reports problems, never exits.
#ifndef KELVAC_TOOLS_KVO_H
#define KELVAC_TOOLS_KVO_H

#include <string>
#include <vector>

// One thing wrong with an object file. `position` is a byte position in the written code, or -1
// when the problem belongs to the header or to the file as a whole.
struct KvoProblem {
    std::string text;  // what is wrong, without the file name
    int position;      // code position, -1 for none
};

struct KvoSym {
    std::string name;  // variable name
    int type;          // type code, 260 float to 265 string
    int offset;        // first storage slot, or the string index of a string variable
    int dim;           // elements: 1 for a scalar, -1 for an open array parameter
    int block;         // block depth of the declaration
    int line;          // line number in the file, for the messages
};

struct KvoConst {
    bool is_string;    // a "; const string" line, else "; const float"
    double value;      // number constant's value as written
    std::string text;  // string constant's text, double quotes included
    int offset;        // storage slot of a number, index of a string
    int line;          // line number in the file
};

struct KvoParam {
    int number;  // the number after "Param #"
    int offset;  // the parameter's offset (string index for a string)
    int type;    // type code
};

// A "; func" line of the functions mode ("-f") and the parameter lines under it.
struct KvoFunc {
    std::string name;              // function name
    int start;                     // start address in the code buffer
    int type;                      // return type code, 266 for void
    int ret_offset;                // return slot
    std::vector<KvoParam> params;  // in the order of the file
    int line;                      // line number in the file
};

// An object file as read. The fixed header values are valid only when `header_ok` is true.
struct KvoFile {
    bool header_ok;                    // the six fixed header lines were read and well formed
    std::string shadername;            // "-" when the file has no shader
    int shaderstart;                   // the shader's start in the code buffer
    int shadertype;                    // 0 surface, 1 iso_function
    int requires_slots;                // float slots of storage ("; requires")
    int codesize;                      // bytes of written code ("; codesize")
    int numstrings;                    // string indices in use
    bool uvused;                       // the "; uvused" line is present
    std::vector<KvoSym> syms;          // "; sym" lines in file order
    std::vector<KvoConst> consts;      // "; const" lines in file order
    std::vector<KvoFunc> funcs;        // "; func" lines in file order
    int listing_lines;                 // lines beginning with "#"
    bool has_separator;                // the "-" line was found
    std::vector<unsigned char> code;   // the code bytes after the separator
    std::vector<KvoProblem> problems;  // format problems met while reading
};

// Type codes as the object header names them.
constexpr int KVO_FLOAT = 260;
constexpr int KVO_COLOR = 261;
constexpr int KVO_POINT = 262;
constexpr int KVO_NORMAL = 263;
constexpr int KVO_VECTOR = 264;
constexpr int KVO_STRING = 265;
constexpr int KVO_VOID = 266;

constexpr int KVO_BUILTIN_SLOTS = 44;   // the built-in variables fill slots 0 to 43
constexpr int KVO_MAX_STORAGE = 32768;  // storage operands are read back as signed 16-bit values
constexpr int KVO_MAX_STRINGS = 65536;  // string operands are unsigned 16-bit values

// Reads an object file from its whole text. Format problems go to the result's `problems`.
KvoFile kvo_read(const std::string& text);

// Checks a file that kvo_read produced; returns the read problems followed by every other
// problem found. An empty result means the ray tracer can load and run the file.
std::vector<KvoProblem> kvo_check(const KvoFile& file);

// Reads a whole regular file into *text; false when it is no regular file or cannot be read.
bool kvo_read_file(const char* name, std::string* text);

// Whether a file's text is a shader source rather than an object file: it does not begin with an
// object file's version line, is text, and declares a shader (`surface`, `iso_function`) or holds
// a preprocessor directive. The object tools then say so with kvo_source_message's line:
// "FILE looks like a shader source; compile it with kelvac first".
bool kvo_looks_like_source(const std::string& text);
std::string kvo_source_message(const std::string& filename);

// Whether an opcode is a branch: its operand is a code position.
bool kvo_is_branch(int op);

// The mnemonic and the size in bytes of an opcode; null and 0 for a byte that is none.
const char* kvo_mnemonic(int op);
int kvo_op_size(int op);

// The report line for one problem: "FILE: PROBLEM at position N", or without the position.
std::string kvo_problem_line(const std::string& filename, const KvoProblem& problem);

// The tables every tool shares: the built-in variables, the sizes and names of types, the
// operand encoding, and what an instruction's first operand names.

// Storage slots of the built-in variables, in storage order; a triple takes three slots, x first.
constexpr int KVO_CS = 0;
constexpr int KVO_OS = 3;
constexpr int KVO_P = 6;
constexpr int KVO_N = 9;
constexpr int KVO_NG = 12;
constexpr int KVO_I = 15;
constexpr int KVO_CI = 18;
constexpr int KVO_OI = 21;
constexpr int KVO_S = 24;
constexpr int KVO_T = 25;
constexpr int KVO_U = 26;
constexpr int KVO_V = 27;
constexpr int KVO_DU = 28;
constexpr int KVO_DV = 29;
constexpr int KVO_TIME = 30;
constexpr int KVO_E = 31;
constexpr int KVO_CL = 34;
constexpr int KVO_L = 37;
constexpr int KVO_AS = 40;
constexpr int KVO_ISO_VAL = 43;

// A built-in variable: the machine fills its slots itself, below KVO_BUILTIN_SLOTS.
struct KvoBuiltin {
    const char* name;  // the variable's name in the language
    int type;          // its type code
    int offset;        // its first storage slot
};
constexpr int KVO_NUM_BUILTINS = 20;
extern const KvoBuiltin kvo_builtins[KVO_NUM_BUILTINS];  // in storage order

bool kvo_is_triple(int type);                // color, point, normal, vector
int kvo_slots_of(int type);                  // float slots of one value: 1, 3, or 0 for string and void
const char* kvo_type_name(int type);         // "float" to "void"; null for a code that is no type
const KvoBuiltin* kvo_builtin_at(int slot);  // the built-in whose storage holds slot, or null
// The 16-bit operand at pos, high byte first; 0 when the code ends before it.
int kvo_operand(const std::vector<unsigned char>& code, size_t pos);

// How an instruction uses the storage its first operand names.
enum KvoStorageUse {
    KVO_NO_STORAGE,  // the operand is no storage offset (or there is none)
    KVO_READS,       // push, push3, pusharr, pusharr3, pushalen
    KVO_WRITES,      // assign, assign3 and the component setters
    KVO_UPDATES,     // the compound assignments (addeq ...): read, then written
};
KvoStorageUse kvo_storage_use(int op);
bool kvo_is_storage_op(int op);  // the first operand is a storage offset
bool kvo_is_string_op(int op);   // the first operand is a string index

// The code section as the compiler's writer lays out these bytes: " %3d" a byte, a newline after
// every 16th and none after a shorter last line. For object files laid out by hand.
std::string kvo_code_text(const std::vector<int>& code);

#endif
