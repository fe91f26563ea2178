// Running the compiler on a document's text: a copy in a private temporary folder, `kelvac` as a
// child process with JSON diagnostics and the outline, and its standard error read back. A crash,
// a hang or an exit of the compiler never reaches the server.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "outline.h"

constexpr int COMPILE_SECONDS =
    20;  // default limit: a compile takes milliseconds, a hung preprocessor forever
constexpr int STOP_GRACE_MS = 500;  // between SIGTERM and SIGKILL when a compile is stopped

struct compile_job {
    bool running = false;
    pid_t pid = -1;             // the compiler, leader of its own process group
    int stderr_fd = -1;         // the read end of its standard error
    std::string folder;         // the private folder holding the copy and the object
    std::string output;         // what it wrote to standard error so far
    long long deadline_ms = 0;  // when it is stopped, on the monotonic clock
    std::string uri;            // the document compiled
    int version = 0;            // the version of the text compiled
    std::string source_name;    // the name the compiler gives the copy in its diagnostics
    std::string object;         // where the compiler writes the object file, inside the folder
};

struct compile_request {
    std::string compiler;           // the path of kelvac
    std::string text;               // the document's text
    std::string file_name;          // the document's own file name, for the copy
    std::string include_folder;     // the document's folder for -I, empty when it has none
    int seconds = COMPILE_SECONDS;  // the compile is stopped after this time
    bool line_table = false;        // with KELVAC_LINES=1: a line table beside the object, where
                                    // the compiler writes one
};

// A place of a file the compiler names, and what it says there: a note of a diagnostic, or an
// edit of a fix (replacing the bytes from line and column up to end_line and end_column by TEXT).
struct compiler_place {
    std::string file;
    int line = 0;
    int column = 0;
    int end_line = 0;
    int end_column = 0;
    std::string text;  // the note's message, or the edit's new text
};

// A change the compiler is certain of, as one or more edits.
struct compiler_fix {
    std::string title;
    std::vector<compiler_place> edits;
};

// One diagnostic line of the compiler.
struct compiler_diagnostic {
    std::string file;
    int line = 0;  // from 1; 0 when the compiler knows no place
    int column = 0;
    int end_line = 0;  // 0 when the compiler gives none: the diagnostic's own line
    int end_column = 0;
    std::vector<compiler_place> notes;
    std::vector<compiler_fix> fixes;
    bool warning = false;
    bool from_preprocessor = false;
    std::string message;
};

struct compile_result {
    std::vector<compiler_diagnostic> diagnostics;
    bool has_outline = false;
    std::string outline_line;              // the outline's line as the compiler wrote it (read_outline_line)
    std::vector<std::string> other_lines;  // lines that were not the agreed JSON
};

long long monotonic_ms();

// Starts the compile of REQUEST; false with PROBLEM when it could not be started.
bool start_compile(const compile_request& request, compile_job& job, std::string& problem);
// Reads what the compiler has written; false once its standard error is closed.
bool read_compile_output(compile_job& job);
// Waits for the compiler (stopping it first when STOP), removes the folder and gives the exit
// status, or minus the signal that ended it.
int finish_compile(compile_job& job, bool stop);

// Removes the folders in TMP that a server made which is no longer running, when no process
// works in them. start_compile calls it once.
void remove_stale_folders(const std::string& tmp);

// Reads the compiler's standard error.
compile_result parse_compiler_output(const std::string& text);

// Where the compiler is: the path given, else beside the server's own executable, else in PATH.
// Empty when none is found.
std::string find_compiler(const std::string& given, const std::string& server_path);
