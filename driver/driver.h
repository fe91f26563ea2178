// The driver's operations: the command line, the preprocessor run and the compile.
#ifndef KELVAC_DRIVER_H
#define KELVAC_DRIVER_H

#include <string>

// driver/cmdline.cpp
void parse_args(int argc, char** argv);
void output_opts();
// Warns of options that change nothing: several input files, preprocessor options without
// KELVACPP. True when the warnings are errors.
bool warn_ineffective_options();

// driver/preproc.cpp
std::string shell_quote(const char* word);  // the word as one argument of a shell command
int preprocess_input();                     // 0 when the scanner's input is ready, 1 after an error line
bool preprocessor_set();                    // KELVACPP names a preprocessor command
void close_temp_file();                     // exit handler
void remove_temp_folder();                  // the private folder and all in it; signal-safe
void stop_preprocessor(int signal);  // sends the signal to a running preprocessor and waits; signal-safe

// driver/compile.cpp
void compile_input();   // the parse and the object file, from yyin to output_file
void reset_compiler();  // every module's state as at the start of a run

#endif
