// Every process-wide global, grouped by the file that defines it.
#ifndef KELVAC_SHDRGLOB_H
#define KELVAC_SHDRGLOB_H

#include <cstdio>

#include "shade.h"

// driver/cmdline.cpp: the command line
extern char* input_filename;          // the shader source: the last argument not beginning with "-"
extern char* output_filename;         // the object file, from "-o" or derived from the input name
extern char* user_prep_args;          // options for the preprocessor, quoted and joined by blanks
extern int cflag;                     // "-c" count: write the opcode listing
extern int output_functions;          // "-f": functions mode of the object writer
extern int yydebug;                   // "-d": parser trace
extern int check_flag;                // "-v": emit oCHK before statements
extern int warning_flag;              // "-w": print warnings
extern bool dependency_wanted;        // a "-M..." option goes to the preprocessor
extern bool dependency_target_named;  // and "-MT" or "-MQ" is among them

// objfile/output_file.cpp: the object file
extern FILE* output_file;  // the object file being written (a temporary file beside it, mostly)

// driver/preproc.cpp: the preprocessor run and the source stream
extern char* tmp_dirname;   // private folder that receives the preprocessor's output
extern char* tmp_filename;  // the preprocessor's output file inside it
extern FILE* input_file;    // the source, when no preprocessor runs
extern FILE* tmp_file;      // the preprocessor's output, opened for reading

// driver/diag.cpp: the source position every diagnostic prints
extern int lineno;            // current line, kept by the scanner
extern char* cur_input_file;  // current file name, replaced by line markers

// codegen/gener.cpp: the code buffer
extern unsigned char code[CODE_SIZE];  // all generated code, helper-function bodies included
extern int dot;                        // next free position in code

// symbols/syms.cpp: the symbol table, storage and constants
extern sym* symtab[SYMTAB_SIZE];      // every symbol ever installed, by hash, newest first
extern cnst* cnsts;                   // the constant pool, newest first
extern builtin bivars[NUM_BUILTINS];  // the built-in variables, in storage order
extern int cur_offset;                // next free pre-relocation storage offset
extern int nstrings;                  // next free string index
extern int relocation_offset;         // next free final storage offset

// symbols/scopes.cpp: visibility and loops
extern sym* active_sym_stack[MAX_ACTIVE_SYMBOLS];  // visible symbols, newest on top
extern int active_count;                           // index of the top entry, -1 when empty
extern context context_arr[MAX_CONTEXTS];          // open contexts, innermost last
extern int context_index;                          // the current context, -1 before "GLOBAL" opens
extern loop_struct loop_arr[MAX_LOOPS];            // open loops, innermost last
extern int loop_count;                             // the innermost open loop, -1 when none is open
extern int illuminance_loop;                       // 1 while an illuminance body is parsed

// symbols/funcs.cpp: helper functions
extern func_tree* first_function;  // every helper-function definition, newest first

// actions/decls.cpp: what the declaration rules keep between reductions
extern int section;                // sym_shader_param, sym_shader_local, sym_func_param or sym_func_local
extern int var_type_flags;         // sym_output and sym_extern of the declaration being read
extern int cur_type;               // the context type: the type read or implied last
extern int cur_size;               // float slots of the declared type
extern int assign_offset;          // storage or string index reserved for the declarator
extern int arr_dim_count;          // dimension of the array being declared, -1 for []
extern int func_start;             // code position of the function being declared
extern char* cur_func;             // name of the function being declared
extern int func_ret_type;          // its return type
extern int func_ret_offset;        // its return slot
extern int shadertype;             // 0 surface, 1 iso_function
extern char* shadername;           // the shader's name, null until its definition ends
extern int shaderstart;            // code position where the shader's code begins
extern int is_iso_shader_ret_val;  // an iso_function shader's return has been compiled

// actions/exprs.cpp: the type stack of nested casts
extern unsigned short type_stack[TYPE_STACK_SIZE];  // context types saved by open casts
extern int type_stack_top;                          // number of saved entries

// actions/stmts.cpp
extern int illum_op;  // head instruction of the illuminance statement being read

// frontend/tokens.l: the scanner's input stream
extern FILE* yyin;

// memory/shmem.cpp: tracked allocation
extern mem_block* root_mem;  // head of the allocation table

#endif
