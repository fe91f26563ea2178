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

struct document {
    std::string uri;
    std::string text;
    int version = 0;
    std::string path;                 // the file it is saved as, empty for an unsaved document
    bool has_outline = false;         // an outline was ever received
    outline last_outline;             // the last one, kept while the text does not compile
    std::string outline_name;         // the name the outline gives the document's own file
    std::set<std::string> published;  // URIs that got diagnostics from its last compile
};

struct server {
    bool initialized = false;
    bool shutdown_requested = false;
    bool exit_requested = false;
    bool markdown_hover = false;            // the client renders Markdown in a hover
    bool snippets = false;                  // the client accepts snippets in completion
    bool hierarchical_symbols = false;      // the client takes a tree of DocumentSymbol
    std::string compiler;                   // kelvac's path, empty when it is not found
    int compile_seconds = COMPILE_SECONDS;  // the time limit of one compile
    std::map<std::string, document> documents;
    std::deque<std::string> waiting;  // documents whose newest text has not been compiled, oldest first
    compile_job job;
    std::vector<nlohmann::json> outbox;  // messages to send, in order
};

// Handles one message body from the client.
void handle_message(server& s, const std::string& body);
// Reports a framing problem of the input stream.
void report_bad_input(server& s, const std::string& problem);

// Starts the compile of the oldest waiting document, when none is running.
void start_next_compile(server& s);
// Publishes what the finished compile found. STATUS is the compiler's exit status, or minus
// the signal that ended it.
void compile_finished(server& s, int status, bool timed_out);

// The message as JSON text, with invalid UTF-8 in its strings replaced, so that any document or
// compiler message can be sent.
std::string serialize(const nlohmann::json& message);
