// The diagnostics through which every part reports: compile errors, warnings, the driver's own
// error lines and its progress lines. KELVAC_DIAGNOSTICS chooses how they are written; unset,
// the compiler's classic lines are written byte for byte. Every phase includes this header: it
// is the one intended include of driver/ from below (docs/hacking.md).
#ifndef KELVAC_DIAG_H
#define KELVAC_DIAG_H

#include <string>
#include <vector>

#include "shade.h"
#include "source_line.h"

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

// KELVAC_WARNINGS: unset or empty, warnings are warnings; "error" makes every warning an
// error, reported whether or not "-w" was given. False for any other value.
bool set_warning_mode(const char* value);

// The fatal compile errors; each prints one diagnostic and ends the run with status 1.
[[noreturn]] void yyerror(const char* message);
[[noreturn]] void undeclared(const char* name);
[[noreturn]] void undefined_function(const char* name);
// A syntax error at the lookahead, described as FOUND, where one of EXPECTED could have come
// (an empty list when it is not known). SEMICOLON_AFTER, when not null, is the token before
// the lookahead on an earlier line, where a ';' would have been taken.
[[noreturn]] void parse_error(const std::string& found, const std::vector<std::string>& expected,
                              const source_range* semicolon_after = nullptr);
void warning(const char* text);

// What the gcc and json styles add to a compile error or warning; the classic style prints
// the message alone, as yyerror and warning do.
struct diag_note {
    source_range at;
    std::string message;
};
struct diag_edit {  // replace the bytes from at's start up to its end with text
    source_range at;
    std::string text;
};
struct diag_fix {
    std::string message;
    std::vector<diag_edit> edits;
};
struct diag_details {
    const source_range* at = nullptr;  // the construct; null: the parser's action, else the token
    std::string detail;                // appended to the message after ": "
    std::vector<diag_note> notes;
    std::vector<diag_fix> fixes;
};
[[noreturn]] void error_about(const char* message, const diag_details& details);
[[noreturn]] void error_at(const source_range& at, const char* message);  // at the construct AT
void warning_about(const char* text, const diag_details& details);

// Set by the parser around each action: the range of the rule it reduces, which the nodes the
// action builds keep and its errors point at. Null outside an action.
void set_action_range(const source_range* range);
const source_range* action_range();
// The identifier NAME where the scanner read it (see identifier_position); line 0 when unknown.
source_range name_range(const char* name);
// The range from FIRST's start to LAST's end.
source_range joined_range(const source_range& first, const source_range& last);

// A failure of the scanner's own input; ends the run with status 2.
[[noreturn]] void scanner_failure(const char* message);

// The driver's own error line ("Error: MESSAGE" in the classic style); the caller ends the run.
void driver_error(const std::string& message);
// The driver's warning that an option has no effect, in the gcc and json styles only; true
// when warnings are errors, and the caller then ends the run as after a compile error.
bool driver_warning(const std::string& message);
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
    int end_line = 0;  // the line end_column is on; 0 for line
};
// The token the scanner read last, or the identifier NAME (when not null) where it stood.
source_position token_position(const char* name);
// A range as the user's file has it (read_source_line, from source_line.h, gives its lines).
source_position range_position(const source_range& range);
// A token read earlier: FILE as its line marker names it, LINE and COLUMN as scanned, its TEXT;
// the column looked up in the source line through a preprocessor, as for token_position.
source_position source_token_position(const char* file, int line, int column, const std::string& text);

// Banner and progress lines, printed in the classic style only.
void progress(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif
