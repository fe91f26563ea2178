// The language server's state and its answers to the client's messages. The event loop in
// main.cpp feeds messages in and sends out what the handlers leave in the outbox; compiles run
// one at a time through the queue of documents waiting for one.
#pragma once

#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "compile.h"
#include "outline.h"
#include "values.h"

// A fix the compiler gave for a diagnostic of the last compile, offered as a code action.
struct document_fix {
    std::string uri;            // the file of the diagnostic
    nlohmann::json diagnostic;  // as published
    std::string title;
    nlohmann::json changes;  // a WorkspaceEdit's changes: URI to its text edits
    bool preferred = false;  // the diagnostic's only fix
};

struct document {
    std::string uri;
    std::string text;
    int version = 0;
    std::string path;          // the file it is saved as, empty for an unsaved document
    std::string outline_line;  // the last outline received, kept while the text does not compile
    std::string outline_name;  // the name the outline gives the document's own file
    int outline_version = 0;   // the version of the text the outline is of
    // The outline read from outline_line by the first request that needs it after a compile.
    mutable bool outline_read = false;
    mutable bool outline_valid = false;
    mutable outline last_outline;
    long long due_ms = 0;    // a waiting change is compiled from then on (the debounce)
    std::string object;      // the object of the last compile that succeeded
    int object_version = 0;  // the version of the text it was compiled from
    // The machine's run of the object at kvorun's default point, made by the first hover after
    // the compile that needs it.
    mutable bool values_ran = false;
    mutable default_point_values values;
    std::set<std::string> published;  // URIs that got diagnostics from its last compile
    std::vector<document_fix> fixes;  // of the diagnostics published last
};

constexpr int DEBOUNCE_MS = 50;

struct server {
    bool initialized = false;
    bool shutdown_requested = false;
    bool exit_requested = false;
    bool markdown_hover = false;            // the client renders Markdown in a hover
    bool snippets = false;                  // the client accepts snippets in completion
    bool hierarchical_symbols = false;      // the client takes a tree of DocumentSymbol
    std::string compiler;                   // kelvac's path, empty when it is not found
    int compile_seconds = COMPILE_SECONDS;  // the time limit of one compile
    int debounce_ms = DEBOUNCE_MS;          // a change waits this long for the next one before it compiles
    std::map<std::string, document> documents;
    std::deque<std::string> waiting;  // documents whose newest text has not been compiled, oldest first
    compile_job job;
    // The running compile's diagnostics were published when its outline began (the compiler
    // writes the outline last, after a compile without errors): their number, -1 before.
    int early_diagnostics = -1;
    size_t output_scanned = 0;           // the compiler's output searched for the outline so far
    std::vector<nlohmann::json> outbox;  // messages to send, in order
};

// Handles one message body from the client.
void handle_message(server& s, const std::string& body);
// Reports a framing problem of the input stream.
void report_bad_input(server& s, const std::string& problem);

// Starts the compile of the oldest waiting document whose debounce has passed, when none is running.
void start_next_compile(server& s);
// When the next waiting document is due, on the monotonic clock; -1 when none waits.
long long next_compile_due(const server& s);
// Publishes the running compile's diagnostics once its outline begins.
void compile_output_arrived(server& s);
// Publishes what the finished compile found. STATUS is the compiler's exit status, or minus
// the signal that ended it; OBJECT the text of the object it wrote.
void compile_finished(server& s, int status, bool timed_out, const std::string& object = "");
// Ends the running compile (stopping it first when STOP) and publishes what it found, keeping
// the object of a compile that succeeded.
void end_compile(server& s, bool stop);

// The message as JSON text, with invalid UTF-8 in its strings replaced, so that any document or
// compiler message can be sent.
std::string serialize(const nlohmann::json& message);
