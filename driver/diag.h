// The diagnostics through which every part reports: compile errors, warnings, the driver's own
// error lines and its progress lines. KELVAC_DIAGNOSTICS chooses how they are written; unset,
// the compiler's classic lines are written byte for byte. Every phase includes this header: it
// is the one intended include of driver/ from below (docs/hacking.md).
#ifndef KELVAC_DIAG_H
#define KELVAC_DIAG_H

#include <string>
#include <vector>

enum diag_style_code {
    diag_classic,  // "<E>file ...: line N: ..." and the banner and progress lines
    diag_gcc,      // "FILE:LINE:COLUMN: error: ..." with the source line and a caret
    diag_json,     // one JSON object per line, nothing else
    diag_outline,  // as json, and the outline of a file that parsed
};

extern int diag_style;  // one of diag_style_code, set from KELVAC_DIAGNOSTICS

// True in the styles whose standard error stream carries JSON objects only.
bool json_style();

// Sets diag_style from the variable's value; false for a value that names no style.
bool set_diag_style(const char* value);

// The fatal compile errors; each prints one diagnostic and ends the run with status 1.
[[noreturn]] void yyerror(const char* message);
[[noreturn]] void undeclared(const char* name);
[[noreturn]] void undefined_function(const char* name);
// A syntax error at the lookahead, described as FOUND, where one of EXPECTED could have come
// (an empty list when it is not known).
[[noreturn]] void parse_error(const std::string& found, const std::vector<std::string>& expected);
void warning(const char* text);

// A failure of the scanner's own input; ends the run with status 2.
[[noreturn]] void scanner_failure(const char* message);

// The driver's own error line ("Error: MESSAGE" in the classic style); the caller ends the run.
void driver_error(const std::string& message);
// The command a failed preprocessor run was started with, after its driver_error.
void driver_command_note(const std::string& command);
// A line the preprocessor wrote on its standard error stream, caught in the json styles.
void preprocessor_message(const std::string& line);

// Where a diagnostic points: the file as the line marker names it, without its quotes; columns
// from 1 in bytes, end_column just past the token (equal to column where no token is known).
struct source_position {
    std::string file;
    int line;
    int column;
    int end_column;
};
// The token the scanner read last, or the identifier NAME (when not null) where it stood.
source_position token_position(const char* name);
// A token read earlier: FILE as its line marker names it, LINE and COLUMN as scanned, its TEXT;
// the column looked up in the source line through a preprocessor, as for token_position.
source_position source_token_position(const char* file, int line, int column, const std::string& text);

// Banner and progress lines, printed in the classic style only.
void progress(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif
