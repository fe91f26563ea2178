// Every process-wide global, grouped by the file that defines it.
#ifndef KELVAC_SHDRGLOB_H
#define KELVAC_SHDRGLOB_H

#include <cstdio>

#include "shade.h"

// driver/cmdline.cpp: the command line
extern char* input_filename;     // the shader source: the last argument not beginning with "-"
extern char* output_filename;    // the object file, from "-o" or derived from the input name
extern char* user_prep_args;     // options for the preprocessor, quoted and joined by blanks
extern int cflag;                // "-c" count: write the opcode listing
extern int output_functions;     // "-f": functions mode of the object writer
extern int yydebug;              // "-d": parser trace
extern int check_flag;           // "-v": emit oCHK before statements
extern int warning_flag;         // "-w": print warnings

// driver/preproc.cpp: the preprocessor run and the source stream
extern char* tmp_dirname;        // private folder that receives the preprocessor's output
extern char* tmp_filename;       // the preprocessor's output file inside it
extern FILE* input_file;         // the source, when no preprocessor runs
extern FILE* tmp_file;           // the preprocessor's output, opened for reading

// driver/kelvac.cpp: the object file
extern FILE* output_file;        // the object file being written

// driver/diag.cpp: the source position every diagnostic prints
extern int lineno;               // current line, kept by the scanner
extern char* cur_input_file;     // current file name, replaced by line markers

// codegen/gener.cpp: the code buffer
extern unsigned char code[CODE_SIZE];  // all generated code, helper-function bodies included
extern int dot;                        // next free position in code

// frontend/tokens.l: the scanner's input stream
extern FILE* yyin;

// memory/shmem.cpp: tracked allocation
extern mem_block* root_mem;      // head of the allocation table

#endif
