// Symbols, storage and constants; scopes, blocks and loops; helper-function records and
// their inlining.
#ifndef KELVAC_SYMS_H
#define KELVAC_SYMS_H

#include "shade.h"

// symbols/syms.cpp: the symbol table, storage offsets, the constant pool and relocation
void syms_init();            // empties the table and the pool, zeroes the counters
int hash(const char* name);  // bucket 0..SYMTAB_SIZE-1
sym* install(char* name, int type, int offset, int flags, int dim);
int new_storage(int slots);                 // takes slots from cur_offset; fails past MAX_STORAGE
int install_fconst(double value);           // storage offset of the pooled number
int install_sconst(char* text);             // string index of the pooled string constant
int get_string_offset();                    // a fresh string index for a string variable
bool is_number_constant(int offset);        // a number constant has this storage offset
bool is_string_constant(int index);         // a string constant has this string index
double getfloat(int offset);                // the number at offset, 0.0 if none
const char* getstring(int index);           // the string constant's text, "" if none
sym* getsym(int offset);                    // the non-string symbol whose storage holds offset
sym* get_string_sym(int index);             // the string variable with this index
sym* lookup(const char* name);              // newest declaration in the current block
sym* lookup_cur_context(const char* name);  // newest declaration in the current context
sym* lookup_prev_decl(const char* name);    // newest declaration anywhere on the active stack
sym* dfltsym(const char* name, int type, int offset);
void sym_initialize();                 // opens "GLOBAL" and installs the built-in variables
int builtin_offset(const char* name);  // the fixed storage of a built-in variable, or -1
void use_sym(sym* s);
int uv_used();                 // 1 when u, v, s or t is used
int relocate_sym(int offset);  // final offset of one storage operand
void end_sym_relocation();     // every offset field becomes the final offset

// symbols/scopes.cpp: contexts, blocks, the active symbol stack, loops, illuminance
void scopes_init();
// The one reporter of a full table: format holds one %d, which receives the limit's constant.
[[noreturn]] void limit_reached(const char* format, int limit);
void add_active_symbol(sym* s);
void remove_active_symbols(int index);
sym* find_active(const char* name, int bottom);  // newest entry of the name above index bottom
const char* get_context_name();
void set_context(char* name);
void remove_context();
void enter_block();
void leave_block();
int get_active_context_start();
int get_active_block_start();
int get_block();
void start_loop();
void set_break();
void set_continue();
int reg_break(ilist* jump, int level);  // 1 when the loop `level` steps out exists
int reg_continue(ilist* jump, int level);
void end_loop();
void start_illuminance();
void end_illuminance();
int in_illuminance();

// symbols/funcs.cpp: helper-function records, argument binding and inlining
void funcs_init();
func_tree* install_function(char* name, int type, int off, int code_start, int code_end);
func_tree* get_function(const char* name);  // the newest definition of the name
func_tree* get_function_by_offset(int code_start);
func_tree* enclosing_function();  // the helper function whose body is being parsed, or nullptr
void add_param(func_tree* f, sym* param);

// symbols/inline.cpp: calls of helper functions
void inline_init();
// Pairs the arguments of one call (a tFUNCTION tree) with f's parameters and type-checks them,
// emits the stores of the by-value arguments into their parameters' slots, and binds the
// by-reference ones, so that the body copied next reads the arguments' own storage.
void check_params(func_tree* f, tree* call);
tree* fix_ret_expr(func_tree* f, tree* t);  // the return expression with the bindings applied
void insert_function(func_tree* f);         // a copy of the body at the current position
// The function a tFUNCTION tree calls, with its arguments bound (check_params); fails when no
// function starts at the tree's code position.
func_tree* bind_call(tree* call);
void emit_helper_call(tree* call);  // a helper-function call whose value is used

#endif
