// The records that every part of the compiler shares: symbols, constants, expression trees,
// jump lists, scopes, loops, helper functions and the parser's value union. Plain structs
// with public fields; the functions that build and walk them live with their owners.
#ifndef KELVAC_SHADE_H
#define KELVAC_SHADE_H

#include "shlimits.h"

// The compiler's version, printed in the banner and in every object file.
constexpr int kelvac_version_major = 0;
constexpr int kelvac_version_minor = 3;

// Flag bits of sym::flags. The four declaration-place bits are also the values of the
// parser's `section`, which is or-ed into every symbol it installs.
constexpr int sym_shader_param = 0x001;  // declared in the shader's parameter list
constexpr int sym_shader_local = 0x002;  // declared in the shader body
constexpr int sym_builtin = 0x004;       // one of the built-in variables at offsets 0..43
constexpr int sym_used = 0x008;          // referenced by an expression or as a target
constexpr int sym_func_param = 0x010;    // formal parameter of a helper function
constexpr int sym_func_local = 0x020;    // declared in a helper function body
constexpr int sym_illum_only = 0x080;    // usable only inside an illuminance statement
constexpr int sym_relocated = 0x100;     // reloc_offset holds the final storage offset
constexpr int sym_output = 0x200;        // declared with the `output` modifier
constexpr int sym_extern = 0x400;        // the `extern` modifier (never stored in a symbol)

struct ilist;
struct tree;

// Where a construct stands, from its first token to its last, for the diagnostics of the gcc
// and json styles. Lines are the source's (through line markers), columns count bytes from 1
// in the scanner's input; line 0 marks a construct without tokens.
struct source_range {
    const char* file;  // the line marker's name (quoted) or the input's, as at the first token
    int line;
    int column;
    int end_line;
    int end_column;   // just past the last token
    long offset;      // of the first token's first byte in the scanner's input
    long end_offset;  // just past the last token
};

// One cell of a jump list: the code position of a 16-bit jump operand still to be patched.
struct ilist {
    int i;              // position of the operand's first (high) byte
    ilist* next_ilist;  // next cell, or null
};

// Pending jumps. Conditions keep the jumps taken when they are false in falselist; a
// statement hands the jumps that must land after it to its surroundings in next_patch.
struct patch {
    ilist* truelist;    // jumps taken when a condition holds (the illuminance head's operand)
    ilist* falselist;   // jumps taken when a condition is false
    ilist* next_patch;  // jumps to the code that follows a statement
};

// Expression tree node.
struct tree {
    int op;            // token number, type code (a leaf) or operator character
    int ty;            // type code of the value
    int off;           // leaf: storage offset or string index; array access: base offset;
                       // call: code start of the function; otherwise -1
    int ind;           // serial number of the node
    tree* next_tree;   // always null
    tree* kids[4];     // children; missing ones are null
    patch tree_patch;  // jump lists of a condition; only falselist is used
    int depth;         // nodes on the longest path down from this one
    // The construct it was built from, for the diagnostics.
    source_range range;
};

// A declared variable. Owned by the symbol table for the whole run.
struct sym {
    char* name;        // the identifier
    int type;          // type code 260..265
    char* context;     // name of the context current at installation
    int offset;        // storage offset (string index for strings); final after relocation
    int block_count;   // block depth in its context; 0 for shader parameters and built-ins
    int flags;         // sym_* bits
    int dim;           // 1 for a scalar, the dimension of an array, -1 for an open array
    int repl_offset;   // storage of the argument bound during one inlined call, or -1
    int reloc_offset;  // final storage offset, or -1 before relocation assigns one
    sym* next;         // next symbol in the same hash bucket
    // Its declared name, for the diagnostics; line 0 for a built-in.
    source_range where;
};

// A literal constant of the pool.
struct cnst {
    int type;          // tFLOAT for a number, tSCONST for a string
    int offset;        // storage offset (number) or string index (string)
    int reloc_offset;  // final offset of a number, -1 until assigned; the index of a string
    union {
        double f;  // value of a number
        char* s;   // text of a string, with its double quotes
    } v;
    cnst* next;         // next (older) constant
    cnst* next_hashed;  // next constant of the same bucket of the value index
};

// One row of the table of built-in variables.
struct builtin {
    const char* name;  // the variable's name
    int type;          // its type code
    int offset;        // its fixed storage offset
};

// One open scope: the shader, a helper function, or the outermost "GLOBAL".
struct context {
    char* name;                   // the context's name
    int block;                    // number of open blocks, 1 when the context opens
    int block_start[MAX_BLOCKS];  // active_count when each open block was opened
};

// One open loop and the break and continue jumps waiting for its targets.
struct loop_struct {
    int break_offs;     // code position break jumps to
    int continue_offs;  // code position continue jumps to
    ilist* breaks;      // break jump operands still to patch
    ilist* continues;   // continue jump operands still to patch
};

// One parameter of a helper function.
struct func_param {
    sym* param;              // the parameter's symbol
    tree* array_index;       // during one call: the element access bound to it, or null
    func_param* next_param;  // the parameter declared before this one
};

// A helper function definition. Calls copy its compiled body.
struct func_tree {
    char* name;               // the function's name
    int type;                 // return type code 260..266
    int code_start;           // code position of its oFSTART; how calls refer to it
    int code_end;             // code position of its oRET; 0 while the definition is open
    int off;                  // storage offset of its return slot
    func_tree* next;          // next (older) function
    tree* func_code;          // the return expression, or null
    func_param* first_param;  // parameters, last declared first
    int loop_base;            // loop_count when the definition opened: its break and continue
                              // reach only the loops opened inside it
};

// A block of the allocation table: every tracked pointer occupies one slot until the sweep.
struct mem_block {
    void* ptrs[MEM_BLOCK_SLOTS];  // tracked pointers; a null slot is free
    mem_block* next_block;        // the next block of the list
    int ecount;                   // occupied slots, 0..50
    unsigned long long carved;    // bit i: slot i points into a chunk, which the sweep frees whole
};

// The parser's value union; one member is meaningful at a time.
union YYSTYPE {
    double f;  // value of a number constant
    char* s;   // text of an identifier or string constant
    int i;     // offsets, positions, type codes
    tree* e;   // expression trees
    patch p;   // pending jumps of a statement
};

#endif
