// The server's answers: life cycle, document sync, diagnostics from the compiler, and symbols,
// hover, completion and definition from the last good outline and the built-in tables.
#include "server.h"

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <regex>
#include <sstream>

#include "builtins.h"
#include "scan.h"
#include "text.h"

using nlohmann::json;

#ifndef KELVAC_LSP_VERSION
// Fallback for a build that passes no version. initialize sends the value to the client in
// serverInfo.
#define KELVAC_LSP_VERSION "0"
#endif

// JSON-RPC and protocol error codes.
constexpr int PARSE_ERROR = -32700;
// Answers a message that is not an object, has an unusable id or names no method, as well as a
// second initialize and requests sent after shutdown.
constexpr int INVALID_REQUEST = -32600;
constexpr int METHOD_NOT_FOUND = -32601;
constexpr int INVALID_PARAMS = -32602;
constexpr int INTERNAL_ERROR = -32603;
constexpr int SERVER_NOT_INITIALIZED = -32002;

// Protocol enumerations the answers use.
constexpr int SEVERITY_ERROR = 1;
constexpr int SEVERITY_WARNING = 2;
constexpr int SYMBOL_MODULE = 2;  // the shader: the file's entry point with its parameters
constexpr int SYMBOL_FUNCTION = 12;
constexpr int SYMBOL_VARIABLE = 13;
constexpr int COMPLETION_FUNCTION = 3;
constexpr int COMPLETION_VARIABLE = 6;
constexpr int COMPLETION_KEYWORD = 14;
constexpr int INSERT_SNIPPET = 2;
constexpr int HIGHLIGHT_READ = 2;
constexpr int HIGHLIGHT_WRITE = 3;
constexpr int REQUEST_FAILED = -32803;
// Asks clients for the whole text with each change. apply_change still accepts ranges from those
// that send them.
constexpr int SYNC_FULL = 1;

constexpr size_t MAX_INCLUDED_FILE = 64u << 20;  // bytes read of an included file to place its diagnostics

// Gives the message on one line without indentation. Source text and compiler messages may hold
// bytes that are not UTF-8. The replace handler writes U+FFFD for them, where the default handler
// would throw and the message would be lost.
std::string serialize(const json& message)
{
    return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Appends to the outbox and writes nothing itself. A null RESULT still appears as a "result"
// member, which a response needs to count as a success.
static void reply(server& s, const json& id, const json& result)
{
    s.outbox.push_back({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

// ID is null when the message's own id could not be read, as the protocol asks.
static void reply_error(server& s, const json& id, int code, const std::string& message)
{
    s.outbox.push_back({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

static void notify(server& s, const char* method, const json& params)
{
    s.outbox.push_back({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
}

// TYPE is the protocol's message type; the callers here pass 1, an error.
static void log_message(server& s, int type, const std::string& text)
{
    notify(s, "window/logMessage", {{"type", type}, {"message", text}});
}

void report_bad_input(server& s, const std::string& problem)
{
    log_message(s, 1, "kelvac-lsp: " + problem);
}

// ---- documents and positions

static std::string folder_of(const std::string& path)
{
    // "/a/b.k" gives "/a" and "b.k" gives "". A file in the root keeps "/", since an empty result
    // means that there is no folder.
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : slash == 0 ? "/" : path.substr(0, slash);
}

// The file name a document is compiled under: its own, or for an unsaved one ("untitled:Untitled-1")
// the last part of its URI.
static std::string compile_name(const document& doc)
{
    // For a path without a slash, rfind gives npos and adding 1 wraps to 0, so the whole path is
    // the name.
    if (!doc.path.empty())
        return doc.path.substr(doc.path.rfind('/') + 1);
    size_t cut = doc.uri.find_last_of("/:");
    return cut == std::string::npos ? doc.uri : doc.uri.substr(cut + 1);
}

// The URI of a file the compiler names while compiling DOC, whose copy it knows as OWN_NAME.
static std::string uri_of_file(const document& doc, const std::string& own_name, const std::string& file)
{
    // The compiler may write the main file's name with "./" in front. With OWN_NAME "a.k", both
    // "a.k" and "./a.k" mean the document; an empty name is taken as the document too.
    if (file.empty() || file == own_name || (own_name.compare(0, 2, "./") != 0 && file == "./" + own_name))
        return doc.uri;
    // The document's own path gives back the URI the client sent, not one rebuilt from the path.
    // The two may be escaped differently, and documents are looked up by the exact string.
    if (file[0] == '/')
        return file == doc.path ? doc.uri : path_to_uri(file);
    // Includes are found through the absolute -I folder, so their names are absolute; a relative
    // name is read from the document's folder.
    if (!doc.path.empty()) {
        // A name that leads to no existing file falls through to the document's URI, so its
        // diagnostic is still shown somewhere the user looks.
        std::string path = folder_of(doc.path) + "/" + file;
        struct stat st;
        if (stat(path.c_str(), &st) == 0)
            return path == doc.path ? doc.uri : path_to_uri(path);
    }
    return doc.uri;
}

// A text with the byte offsets at which its lines start. STARTS must come from this very TEXT, so
// whoever changes one has to compute the other again.
struct text_lines {
    std::string text;
    std::vector<size_t> starts;
};

static json position(const text_lines& t, int line, int byte_column)
{
    // The compiler's line and column count from 1; 0 means it knows no place.
    int l = line > 0 ? line - 1 : 0;
    int units =
        byte_column > 0 ? utf16_units(line_at(t.text, t.starts, static_cast<size_t>(l)), byte_column - 1) : 0;
    return {{"line", l}, {"character", units}};
}

// The end is the position just after the name, as protocol ranges exclude their end. "color" at
// column 5 runs from byte offset 4 to 9, each converted to UTF-16 units on its own.
static json name_range(const text_lines& t, int line, int column, const std::string& name)
{
    return {{"start", position(t, line, column)},
            {"end", position(t, line, column + static_cast<int>(name.size()))}};
}

// The pointer leads into the server's own table, so it must not be kept past a change that erases
// the entry. A document that is not open gives nullptr.
static const document* find_document(const server& s, const std::string& uri)
{
    auto it = s.documents.find(uri);
    return it == s.documents.end() ? nullptr : &it->second;
}

// The text of URI: the open document's, else the file's on disk (empty when unreadable).
static text_lines lines_of(const server& s, const std::string& uri)
{
    text_lines t;
    if (const document* d = find_document(s, uri)) {
        t.text = d->text;
    } else {
        std::string path;
        struct stat st;
        // The checks come before the file is opened: reading a pipe or device could block the
        // server or never end, and the size limit bounds the memory used. A URI that fails one
        // leaves the text empty.
        if (uri_to_path(uri, path) && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<size_t>(st.st_size) <= MAX_INCLUDED_FILE) {
            std::ifstream in(path, std::ios::binary);
            std::ostringstream all;
            all << in.rdbuf();
            t.text = all.str();
        }
    }
    t.starts = line_starts(t.text);
    return t;
}

// Queues the document's newest text for a compile, after DELAY_MS without another change.
static void enqueue(server& s, document& doc, int delay_ms = 0)
{
    doc.due_ms = delay_ms > 0 ? monotonic_ms() + delay_ms : 0;
    if (std::find(s.waiting.begin(), s.waiting.end(), doc.uri) == s.waiting.end())
        s.waiting.push_back(doc.uri);
}

long long next_compile_due(const server& s)
{
    long long due = -1;
    for (const std::string& uri : s.waiting) {
        auto it = s.documents.find(uri);
        long long at = it == s.documents.end() ? 0 : it->second.due_ms;
        if (due < 0 || at < due)
            due = at;
    }
    return due;
}

// The document's outline, read on first use; null when none was received or it does not read.
static const outline* outline_of(const document& doc)
{
    if (!doc.outline_read) {
        doc.outline_read = true;
        doc.outline_valid =
            !doc.outline_line.empty() && read_outline_line(doc.outline_line, doc.last_outline);
    }
    return doc.outline_valid ? &doc.last_outline : nullptr;
}

// ---- compiling and diagnostics

// One error of the server's own at the start of the document, in place of its diagnostics.
static void publish_server_error(server& s, const std::string& uri, int version, const std::string& message)
{
    notify(s, "textDocument/publishDiagnostics",
           {{"uri", uri},
            {"version", version},
            {"diagnostics", json::array({{{"range",
                                           {{"start", {{"line", 0}, {"character", 0}}},
                                            {"end", {{"line", 0}, {"character", 0}}}}},
                                          {"severity", SEVERITY_ERROR},
                                          {"source", "kelvac-lsp"},
                                          {"message", message}}})}});
}

void start_next_compile(server& s)
{
    long long now = monotonic_ms();
    while (!s.job.running && !s.waiting.empty()) {
        auto next = std::find_if(s.waiting.begin(), s.waiting.end(), [&](const std::string& uri) {
            auto it = s.documents.find(uri);
            return it == s.documents.end() || it->second.due_ms <= now;
        });
        if (next == s.waiting.end())
            return;
        std::string uri = *next;
        s.waiting.erase(next);
        auto it = s.documents.find(uri);
        if (it == s.documents.end())
            continue;
        document& doc = it->second;
        if (s.compiler.empty()) {
            publish_server_error(s, uri, doc.version,
                                 "the compiler kelvac was not found (give it with --kelvac PATH)");
            continue;
        }
        compile_request request;
        request.compiler = s.compiler;
        request.text = doc.text;
        request.file_name = compile_name(doc);
        request.include_folder = folder_of(doc.path);
        request.seconds = s.compile_seconds;
        std::string problem;
        if (!start_compile(request, s.job, problem)) {
            // As for a compile without the agreed output: the editor must not keep old diagnostics.
            log_message(s, 1, "kelvac-lsp: " + problem);
            publish_server_error(s, uri, doc.version, "the text could not be compiled: " + problem);
            continue;
        }
        s.job.uri = uri;
        s.job.version = doc.version;
    }
}

static json diagnostic_json(const text_lines& t, const compiler_diagnostic& d)
{
    json start = position(t, d.line, d.column);
    int end_line = d.end_line > d.line ? d.end_line : d.line;
    json end = position(t, end_line, end_line > d.line ? d.end_column : std::max(d.end_column, d.column));
    return {{"range", {{"start", start}, {"end", end}}},
            {"severity", d.warning ? SEVERITY_WARNING : SEVERITY_ERROR},
            {"source", d.from_preprocessor ? "preprocessor" : "kelvac"},
            {"message", d.message}};
}

// The files a compile's diagnostics name, read once each, by URI.
struct file_texts {
    const server& s;
    const document& doc;
    std::map<std::string, text_lines> texts;

    std::string uri(const std::string& file) const
    {
        return uri_of_file(doc, s.job.source_name, file);
    }
    const text_lines& of(const std::string& uri)
    {
        auto it = texts.find(uri);
        if (it == texts.end())
            it = texts.emplace(uri, lines_of(s, uri)).first;
        return it->second;
    }
    json range(const compiler_place& p)
    {
        const text_lines& t = of(uri(p.file));
        int end_line = p.end_line > 0 ? p.end_line : p.line;
        return {{"start", position(t, p.line, p.column)}, {"end", position(t, end_line, p.end_column)}};
    }
};

// The driver's and the preprocessor's messages that only repeat that the preprocessor failed.
static bool preprocessor_aftermath(const compiler_diagnostic& d)
{
    return d.line == 0 &&
           (d.message == "compilation terminated." || d.message.rfind("Preprocessor returned ", 0) == 0);
}

// A missing header is one error at its #include line: the preprocessor's own, which cpp places
// at the header's name, widened to the name with its quotes; the lines after it that only
// say the preprocessor stopped are left out.
static void fold_missing_header(const document& doc, const std::string& own_name, compile_result& result)
{
    auto located = std::find_if(
        result.diagnostics.begin(), result.diagnostics.end(),
        [](const compiler_diagnostic& d) { return d.from_preprocessor && d.line > 0 && !d.warning; });
    if (located == result.diagnostics.end())
        return;
    result.diagnostics.erase(
        std::remove_if(result.diagnostics.begin(), result.diagnostics.end(), preprocessor_aftermath),
        result.diagnostics.end());
    for (compiler_diagnostic& d : result.diagnostics) {
        if (!d.from_preprocessor || d.line <= 0 || d.end_column > d.column ||
            uri_of_file(doc, own_name, d.file) != doc.uri)
            continue;
        std::vector<size_t> starts = line_starts(doc.text);
        std::string line = line_at(doc.text, starts, static_cast<size_t>(d.line - 1));
        size_t at = static_cast<size_t>(d.column - 1);
        if (line.find("include") == std::string::npos || at >= line.size() ||
            (line[at] != '"' && line[at] != '<'))
            continue;
        size_t end = line.find(line[at] == '<' ? '>' : '"', at + 1);
        if (end != std::string::npos)
            d.end_column = static_cast<int>(end) + 2;
    }
}

static void publish(server& s, document& doc, const compile_result& result);

// The document of the running compile, null when it was closed meanwhile or a newer text waits:
// the newer text's compile will publish, and this one would only flicker.
static document* publishing_document(server& s)
{
    auto it = s.documents.find(s.job.uri);
    if (it == s.documents.end() ||
        std::find(s.waiting.begin(), s.waiting.end(), it->first) != s.waiting.end())
        return nullptr;
    return &it->second;
}

void compile_output_arrived(server& s)
{
    if (s.early_diagnostics >= 0)
        return;
    const std::string& out = s.job.output;
    size_t at = s.output_scanned;
    for (;; at++) {
        at = out.find("{\"outline\":", at);
        if (at == std::string::npos || at == 0 || out[at - 1] == '\n')
            break;
    }
    if (at == std::string::npos) {
        s.output_scanned = out.size() > 11 ? out.size() - 11 : 0;
        return;
    }
    compile_result result = parse_compiler_output(out.substr(0, at));
    document* doc = publishing_document(s);
    if (doc == nullptr || !result.other_lines.empty())
        return;
    s.early_diagnostics = static_cast<int>(result.diagnostics.size());
    publish(s, *doc, result);
}

void end_compile(server& s, bool stop)
{
    // The object is read before the folder goes; a failed compile leaves none.
    std::string object;
    if (!stop) {
        std::ifstream in(s.job.object, std::ios::binary);
        object.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    int status = finish_compile(s.job, stop);
    compile_finished(s, status, stop, object);
}

void compile_finished(server& s, int status, bool timed_out, const std::string& object)
{
    compile_result result = parse_compiler_output(s.job.output);
    int early = s.early_diagnostics;
    s.early_diagnostics = -1;
    s.output_scanned = 0;
    auto it = s.documents.find(s.job.uri);
    if (it == s.documents.end())
        return;  // closed while it compiled
    document& doc = it->second;
    if (result.has_outline) {
        doc.outline_line = std::move(result.outline_line);
        doc.outline_read = false;
        doc.outline_name = s.job.source_name;
        doc.outline_version = s.job.version;
    }
    if (status == 0 && !timed_out && !object.empty()) {
        doc.object = object;
        doc.object_version = s.job.version;
        doc.values_ran = false;
    }
    if (publishing_document(s) == nullptr)
        return;
    // Published when the outline began, and nothing came after it.
    if (early >= 0 && status == 0 && !timed_out && static_cast<int>(result.diagnostics.size()) == early &&
        result.other_lines.empty())
        return;

    if (timed_out) {
        result.diagnostics.push_back(compiler_diagnostic());
        result.diagnostics.back().message =
            "the compile took longer than " + std::to_string(s.compile_seconds) + " s and was stopped";
    } else if (result.diagnostics.empty() && (status != 0 || !result.has_outline)) {
        // Not the agreed output (a crash, or a compiler without JSON diagnostics), whatever the
        // status: show what it said.
        compiler_diagnostic d;
        d.message = status < 0    ? "kelvac was ended by signal " + std::to_string(-status)
                    : status != 0 ? "kelvac ended with status " + std::to_string(status)
                                  : "kelvac ended with status 0 but wrote no diagnostics and no outline";
        result.diagnostics.push_back(d);
    }
    if ((status != 0 || !result.has_outline) && !result.other_lines.empty()) {
        // Lines that are not JSON (a preprocessor's own messages) belong to the error without a
        // place, which is the one they explain.
        auto placeless = std::find_if(result.diagnostics.begin(), result.diagnostics.end(),
                                      [](const compiler_diagnostic& d) { return d.line == 0; });
        if (placeless == result.diagnostics.end())
            placeless = result.diagnostics.insert(result.diagnostics.end(), compiler_diagnostic());
        for (const std::string& line : result.other_lines)
            placeless->message += (placeless->message.empty() ? "" : "\n") + line;
    }

    publish(s, doc, result);
}

// Publishes RESULT's diagnostics for DOC and the files it includes, and empty lists for the files
// that had some from its last compile and have none now. The notes become related information,
// and the fixes the document's code actions.
static void publish(server& s, document& doc, const compile_result& given)
{
    compile_result result = given;
    fold_missing_header(doc, s.job.source_name, result);
    std::map<std::string, json> by_uri;
    file_texts texts{s, doc, {}};
    by_uri[doc.uri] = json::array();
    doc.fixes.clear();
    for (const compiler_diagnostic& d : result.diagnostics) {
        std::string uri = texts.uri(d.file);
        json diagnostic = diagnostic_json(texts.of(uri), d);
        if (!d.notes.empty()) {
            json related = json::array();
            for (const compiler_place& n : d.notes)
                related.push_back({{"location", {{"uri", texts.uri(n.file)}, {"range", texts.range(n)}}},
                                   {"message", n.text}});
            diagnostic["relatedInformation"] = related;
        }
        for (const compiler_fix& f : d.fixes) {
            json changes = json::object();
            for (const compiler_place& e : f.edits) {
                std::string edit_uri = texts.uri(e.file);
                if (!changes.contains(edit_uri))
                    changes[edit_uri] = json::array();
                changes[edit_uri].push_back({{"range", texts.range(e)}, {"newText", e.text}});
            }
            doc.fixes.push_back({uri, diagnostic, f.title, changes, d.fixes.size() == 1});
        }
        by_uri[uri].push_back(diagnostic);
    }
    for (const std::string& uri : doc.published)
        if (by_uri.find(uri) == by_uri.end())
            by_uri[uri] = json::array();
    doc.published.clear();
    for (auto& [uri, list] : by_uri) {
        json params = {{"uri", uri}, {"diagnostics", list}};
        if (uri == doc.uri)
            params["version"] = doc.version;
        notify(s, "textDocument/publishDiagnostics", params);
        if (!list.empty())
            doc.published.insert(uri);
    }
}

// A compile whose diagnostics are out has only its outline left to write: a request waits for
// it, so that it is answered from the newest outline.
static void finish_published_compile(server& s)
{
    if (!s.job.running || s.early_diagnostics < 0)
        return;
    while (read_compile_output(s.job)) {
        long long left = s.job.deadline_ms - monotonic_ms();
        if (left <= 0)
            break;
        struct pollfd p = {s.job.stderr_fd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(left));
    }
    bool timed_out = monotonic_ms() >= s.job.deadline_ms;
    end_compile(s, timed_out);
}

// ---- outline answers

static bool in_document(const document& doc, const std::string& file)
{
    // Outlines also hold declarations from included files. Comparing with the name used for the
    // compile that made the outline keeps those out of this document's symbols.
    return file == doc.outline_name;
}

// Both ranges cover just the name. The protocol wants selectionRange to lie inside range, which
// equal ranges fulfil.
static json symbol_of(const text_lines& t, const outline_variable& v)
{
    json range = name_range(t, v.line, v.column, v.name);
    return {{"name", v.name},
            {"detail", declaration(v)},
            {"kind", SYMBOL_VARIABLE},
            {"range", range},
            {"selectionRange", range}};
}

// A function with its parameters, variables and nested functions.
static json symbol_of(const document& doc, const text_lines& t, const outline_function& f)
{
    json selection = name_range(t, f.line, f.column, f.name);
    // Begins as the name alone and stays so if the outline gives no end line at or after the
    // first.
    json range = selection;
    // Through the end of the closing brace's line, so that the range holds every child, also of a
    // function written on one line.
    if (f.end_line >= f.line) {
        std::string last = line_at(t.text, t.starts, static_cast<size_t>(f.end_line - 1));
        range["end"] = {{"line", f.end_line - 1}, {"character", utf16_units(last, last.size())}};
    }
    json children = json::array();
    // Each child's file is tested on its own, since an include inside a body can bring in
    // declarations whose lines count in another file.
    for (const auto* list : {&f.parameters, &f.variables})
        for (const outline_variable& v : *list)
            if (in_document(doc, v.file))
                children.push_back(symbol_of(t, v));
    for (const outline_function& g : f.functions)
        if (in_document(doc, g.file))
            children.push_back(symbol_of(doc, t, g));
    return {
        {"name", f.name}, {"detail", declaration(f)},    {"kind", f.shader ? SYMBOL_MODULE : SYMBOL_FUNCTION},
        {"range", range}, {"selectionRange", selection}, {"children", children}};
}

// The tree turned into the older flat list, each entry naming its container.
static void flatten(const json& symbol, const std::string& uri, const std::string& container, json& list)
{
    // A parent is listed before its children. A function "f" holding a variable "x" gives "f",
    // then "x" with containerName "f". The location takes the range of the name, so a jump lands
    // on it and not on the whole body.
    json entry = {{"name", symbol["name"]},
                  {"kind", symbol["kind"]},
                  {"location", {{"uri", uri}, {"range", symbol["selectionRange"]}}}};
    if (!container.empty())
        entry["containerName"] = container;
    list.push_back(entry);
    // Variables have no "children" member, which ends the recursion.
    if (symbol.contains("children"))
        for (const json& child : symbol["children"])
            flatten(child, uri, symbol["name"].get<std::string>(), list);
}

static json document_symbols(const server& s, const document& doc)
{
    json tree = json::array();
    const outline* known = outline_of(doc);
    if (known == nullptr)
        return tree;
    text_lines t{doc.text, line_starts(doc.text)};
    const outline& o = *known;
    std::vector<std::pair<std::pair<int, int>, json>> top;
    if (o.has_shader && in_document(doc, o.shader.file))
        top.push_back({{o.shader.line, o.shader.column}, symbol_of(doc, t, o.shader)});
    for (const outline_function& f : o.functions)
        if (in_document(doc, f.file))
            top.push_back({{f.line, f.column}, symbol_of(doc, t, f)});
    for (const outline_variable& v : o.variables)
        if (in_document(doc, v.file))
            top.push_back({{v.line, v.column}, symbol_of(t, v)});
    std::stable_sort(top.begin(), top.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& entry : top)
        tree.push_back(entry.second);
    if (s.hierarchical_symbols)
        return tree;
    json flat = json::array();
    for (const json& symbol : tree)
        flatten(symbol, doc.uri, "", flat);
    return flat;
}

// The identifier under the protocol position POS of DOC, with its place in compiler terms.
struct word_at {
    bool found = false;
    std::string name;
    int line = 0;    // from 1
    int column = 0;  // bytes from 1
    json range;
};

// The reverse of position: takes a line and UTF-16 character from 0 and gives the line and byte
// column from 1 that find_declaration expects. In "  foo = 1", character 3 gives the name "foo",
// column 3 and a range from 2 to 5. A missing or mistyped member throws, and handle_message turns
// that into an error reply.
static word_at word_under(const document& doc, const json& pos)
{
    word_at w;
    int line = pos.at("line").get<int>();
    int character = pos.at("character").get<int>();
    std::vector<size_t> starts = line_starts(doc.text);
    // A client may ask about a line that its last edit removed; that counts as no word and does
    // not index past STARTS.
    if (line < 0 || character < 0 || static_cast<size_t>(line) >= starts.size())
        return w;
    std::string text = line_at(doc.text, starts, static_cast<size_t>(line));
    size_t start = 0, end = 0;
    if (!identifier_at(text, byte_offset(text, character), start, end))
        return w;
    w.found = true;
    w.name = text.substr(start, end - start);
    w.line = line + 1;
    w.column = static_cast<int>(start) + 1;
    w.range = {{"start", {{"line", line}, {"character", utf16_units(text, start)}}},
               {"end", {{"line", line}, {"character", utf16_units(text, end)}}}};
    return w;
}

// Expects a match with a variable or a function set, which hover has tested before it calls this.
static std::string owner_text(const outline_match& m)
{
    if (m.variable != nullptr) {
        if (m.owner == nullptr)
            return "global variable";
        bool parameter = false;
        // Compares addresses, not names, so the match must point into the same outline as its
        // owner. A copied outline_variable would be taken for a plain variable.
        for (const outline_variable& p : m.owner->parameters)
            parameter = parameter || &p == m.variable;
        return std::string(parameter ? "parameter of " : "variable of ") + m.owner->name;
    }
    if (m.function->shader)
        return m.function->type + " shader";
    return m.owner == nullptr ? "helper function" : "helper function inside " + m.owner->name;
}

// A line of the language reference: a table row reads as its cells separated by dashes.
static std::string doc_line(const std::string& line, bool markdown)
{
    std::string text = line;
    // "| a | b |" becomes "a — b". The length test matters for "| |": its three bytes match both
    // the opening and the closing mark, and size - 4 would wrap to a huge number.
    if (text.compare(0, 2, "| ") == 0 && text.size() >= 4 && text.compare(text.size() - 2, 2, " |") == 0) {
        text = text.substr(2, text.size() - 4);
        for (size_t at = text.find(" | "); at != std::string::npos; at = text.find(" | ", at))
            text.replace(at, 3, " \xE2\x80\x94 ");
    }
    if (!markdown)
        text.erase(std::remove(text.begin(), text.end(), '`'), text.end());
    // Each pass removes one pair and searches again, so "**P** is" ends as "P is". A single
    // asterisk stays, as it may be a multiplication sign.
    if (!markdown)
        for (size_t at = text.find("**"); at != std::string::npos; at = text.find("**"))
            text.erase(at, 2);
    return text;
}

// The declaration comes first, as a code block in markdown, and each further line becomes its own
// paragraph after a blank line. LINES go through doc_line, CODE does not.
static json hover_content(bool markdown, const std::string& code, const std::vector<std::string>& lines)
{
    std::string text = markdown ? "```kelvac\n" + code + "\n```" : code;
    for (const std::string& line : lines)
        text += "\n\n" + doc_line(line, markdown);
    return {{"kind", markdown ? "markdown" : "plaintext"}, {"value", text}};
}

static json builtin_documentation(const builtin_function& f, bool markdown)
{
    // All forms of an overloaded function share one code block, one form to a line.
    std::string forms;
    for (const char* form : f.forms)
        forms += (forms.empty() ? "" : "\n") + std::string(form);
    std::vector<std::string> docs(f.docs.begin(), f.docs.end());
    return hover_content(markdown, forms, docs);
}

// The line of the protocol position POS counted from 1. Any int is a legal position: the line is
// bounded before it is counted.
static int line_from_one(const json& pos)
{
    long long line = pos.at("line").get<long long>();
    return static_cast<int>(std::clamp<long long>(line, -1, std::numeric_limits<int>::max() - 1) + 1);
}

// The byte offset of the protocol position POS in TEXT (clamped to the text).
static size_t offset_of(const std::string& text, const json& pos)
{
    std::vector<size_t> starts = line_starts(text);
    int line = std::max(0, pos.at("line").get<int>());
    if (static_cast<size_t>(line) >= starts.size())
        return text.size();
    std::string l = line_at(text, starts, static_cast<size_t>(line));
    return starts[static_cast<size_t>(line)] + byte_offset(l, std::max(0, pos.at("character").get<int>()));
}

// The #include line of the document at LINE (from 1) that the preprocessor followed.
static const outline_include* include_at(const document& doc, const outline* o, int line)
{
    if (o != nullptr)
        for (const outline_include& i : o->includes)
            if (i.line == line && in_document(doc, i.file))
                return &i;
    return nullptr;
}

static const outline_define* define_named(const outline* o, const std::string& name)
{
    if (o != nullptr)
        for (const outline_define& d : o->defines)
            if (d.name == name)
                return &d;
    return nullptr;
}

static std::string define_text(const outline_define& d)
{
    return "#define " + d.name + d.parameters + (d.value.empty() ? "" : " " + d.value);
}

// The value NAME has after a run of the last good compile's object at kvorun's default point,
// as a line of a hover; nothing without an object.
static std::vector<std::string> value_lines(const server& s, const document& doc, const std::string& name)
{
    std::vector<std::string> lines;
    if (doc.object.empty())
        return lines;
    if (!doc.values_ran) {
        doc.values_ran = true;
        doc.values = run_at_default_point(doc.object, compile_name(doc));
    }
    std::string stale = doc.object_version != doc.version ? " (of the last text that compiled)" : "";
    if (!doc.values.problem.empty()) {
        lines.push_back("At kvorun's default point" + stale + ": " + doc.values.problem);
        return lines;
    }
    std::string shown;
    for (const auto& [variable, value] : doc.values.variables)
        if (variable == name)
            shown += (shown.empty() ? "" : ", ") + (s.markdown_hover ? "`" + value + "`" : value);
    if (!shown.empty())
        lines.push_back("At kvorun's default point" + stale + ": " + shown);
    return lines;
}

// Where a variable is declared and, for one of the shader's own, its value at kvorun's default
// point.
static std::vector<std::string> variable_hover_lines(const server& s, const document& doc,
                                                     const outline_match& m)
{
    std::vector<std::string> lines = {owner_text(m)};
    if (m.owner != nullptr && m.owner->shader && !m.variable->is_extern) {
        std::vector<std::string> value = value_lines(s, doc, m.variable->name);
        lines.insert(lines.end(), value.begin(), value.end());
    }
    return lines;
}

static json hover(const server& s, const document& doc, const json& pos)
{
    const outline* o = outline_of(doc);
    if (const outline_include* i = include_at(doc, o, line_from_one(pos))) {
        int line = i->line - 1;
        std::vector<size_t> starts = line_starts(doc.text);
        std::string text = line_at(doc.text, starts, static_cast<size_t>(line));
        return {{"contents", hover_content(s.markdown_hover, text, {"reads " + i->path})},
                {"range",
                 {{"start", {{"line", line}, {"character", 0}}},
                  {"end", {{"line", line}, {"character", utf16_units(text, text.size())}}}}}};
    }
    word_at w = word_under(doc, pos);
    if (!w.found)
        return nullptr;
    json content;
    outline_match m;
    if (o != nullptr)
        m = find_declaration(*o, doc.outline_name, w.line, w.column, w.name);
    if (const outline_define* d = define_named(o, w.name))
        content = hover_content(s.markdown_hover, define_text(*d),
                                {"macro defined at " + d->file + ":" + std::to_string(d->line)});
    else if (m.variable != nullptr)
        content = hover_content(s.markdown_hover, declaration(*m.variable), variable_hover_lines(s, doc, m));
    else if (m.function != nullptr)
        content = hover_content(s.markdown_hover, declaration(*m.function), {owner_text(m)});
    else if (const builtin_function* f = find_builtin_function(w.name))
        content = builtin_documentation(*f, s.markdown_hover);
    else if (const builtin_variable* v = find_builtin_variable(w.name)) {
        std::vector<std::string> lines = {std::string("built-in variable: ") + v->role};
        // In the shader's own body, also the value the run leaves in it.
        const outline_function* around = o != nullptr ? function_at(*o, doc.outline_name, w.line) : nullptr;
        if (around != nullptr && around->shader) {
            std::vector<std::string> value = value_lines(s, doc, w.name);
            lines.insert(lines.end(), value.begin(), value.end());
        }
        content = hover_content(s.markdown_hover, std::string(v->type) + " " + v->name, lines);
    } else
        return nullptr;
    return {{"contents", content}, {"range", w.range}};
}

static json definition(const server& s, const document& doc, const json& pos)
{
    const outline* o = outline_of(doc);
    if (o == nullptr)
        return nullptr;
    if (const outline_include* i = include_at(doc, o, line_from_one(pos)))
        return {{"uri", uri_of_file(doc, doc.outline_name, i->path)},
                {"range",
                 {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 0}}}}}};
    word_at w = word_under(doc, pos);
    if (!w.found)
        return nullptr;
    if (const outline_define* d = define_named(o, w.name)) {
        std::string uri = uri_of_file(doc, doc.outline_name, d->file);
        return {{"uri", uri}, {"range", name_range(lines_of(s, uri), d->line, d->column, d->name)}};
    }
    outline_match m = find_declaration(*o, doc.outline_name, w.line, w.column, w.name);
    const std::string* file = m.variable != nullptr   ? &m.variable->file
                              : m.function != nullptr ? &m.function->file
                                                      : nullptr;
    if (file == nullptr)
        return nullptr;
    std::string uri = uri_of_file(doc, doc.outline_name, *file);
    text_lines t = lines_of(s, uri);
    json range = m.variable != nullptr
                     ? name_range(t, m.variable->line, m.variable->column, m.variable->name)
                     : name_range(t, m.function->line, m.function->column, m.function->name);
    return {{"uri", uri}, {"range", range}};
}

// ---- completion and signature help

static std::string function_snippet(const outline_function& f)
{
    std::string text = f.name + "(";
    for (size_t i = 0; i < f.parameters.size(); i++)
        text += (i > 0 ? ", ${" : "${") + std::to_string(i + 1) + ":" + f.parameters[i].name + "}";
    return text + ")";
}

static bool declared_before(const outline_variable& v, const std::string& file, int line, int column)
{
    return v.file != file || v.line < line || (v.line == line && v.column < column);
}

// The outline's function for the body the text says the place is in: by the outline's lines when
// its name agrees, else the first function of that name (the outline is of an older text).
static const outline_function* body_function(const outline& o, const document& doc, const open_block& body,
                                             int line)
{
    const outline_function* f = function_at(o, doc.outline_name, line);
    if (f != nullptr && f->name == body.name)
        return f;
    // Breadth first: the shader and the top-level functions, then what they hold.
    std::vector<const outline_function*> all;
    if (o.has_shader)
        all.push_back(&o.shader);
    for (const outline_function& g : o.functions)
        all.push_back(&g);
    for (size_t i = 0; i < all.size(); i++) {
        if (all[i]->name == body.name)
            return all[i];
        for (const outline_function& g : all[i]->functions)
            all.push_back(&g);
    }
    return nullptr;
}

// The edit that adds LINE_TEXT (an extern declaration) as the first line of BODY, indented as
// the body's first line, or after the brace when the body starts on the brace's line.
static json extern_edit(const document& doc, const open_block& body, const std::string& line_text)
{
    std::vector<size_t> starts = line_starts(doc.text);
    size_t brace_line =
        static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), body.brace) - starts.begin() - 1);
    std::string here = line_at(doc.text, starts, brace_line);
    size_t after = body.brace - starts[brace_line] + 1;
    auto indent_of = [](const std::string& l) { return l.substr(0, l.find_first_not_of(" \t")); };
    bool rest_blank = here.find_first_not_of(" \t\r", after) == std::string::npos;
    if (!rest_blank || brace_line + 1 >= starts.size()) {
        json at = {{"line", brace_line}, {"character", utf16_units(here, after)}};
        return {{"range", {{"start", at}, {"end", at}}}, {"newText", " " + line_text}};
    }
    std::string next = line_at(doc.text, starts, brace_line + 1);
    std::string indent = indent_of(next);
    if (next.find_first_not_of(" \t\r") == std::string::npos || indent.size() <= indent_of(here).size())
        indent = indent_of(here) + "    ";
    json at = {{"line", brace_line + 1}, {"character", 0}};
    return {{"range", {{"start", at}, {"end", at}}}, {"newText", indent + line_text + "\n"}};
}

static std::string extern_line(const outline_variable& v)
{
    std::string text = "extern " + v.type + " " + v.name;
    if (v.is_array)
        text += v.dimension < 0 ? "[]" : "[" + std::to_string(v.dimension) + "]";
    return text + ";";
}

static const std::vector<const char*> type_words = {"color", "float", "normal", "point", "string", "vector"};

static json completion(const server& s, const document& doc, const json& pos)
{
    json items = json::array();
    std::set<std::string> offered;
    auto keyword = [&](const char* k) {
        if (offered.insert(k).second)
            items.push_back({{"label", k}, {"kind", COMPLETION_KEYWORD}});
    };
    auto variable = [&](const std::string& name, const std::string& detail, const json& edit) {
        if (!offered.insert(name).second)
            return;
        json item = {{"label", name}, {"kind", COMPLETION_VARIABLE}, {"detail", detail}};
        if (!edit.is_null())
            item["additionalTextEdits"] = json::array({edit});
        items.push_back(item);
    };
    auto function = [&](const outline_function& f) {
        if (!offered.insert(f.name).second)
            return;
        json item = {{"label", f.name}, {"kind", COMPLETION_FUNCTION}, {"detail", declaration(f)}};
        if (s.snippets) {
            item["insertText"] = function_snippet(f);
            item["insertTextFormat"] = INSERT_SNIPPET;
        }
        items.push_back(item);
    };
    auto builtins = [&]() {
        for (const builtin_function& f : builtin_functions()) {
            if (never_compiles(f) || !offered.insert(f.name).second)
                continue;
            json item = {{"label", f.name},
                         {"kind", COMPLETION_FUNCTION},
                         {"detail", f.forms.front()},
                         {"documentation", builtin_documentation(f, s.markdown_hover)}};
            if (s.snippets) {
                item["insertText"] = call_snippet(f);
                item["insertTextFormat"] = INSERT_SNIPPET;
            }
            items.push_back(item);
        }
        keyword("PI");
    };

    size_t offset = offset_of(doc.text, pos);
    std::vector<text_token> tokens = scan_text(doc.text);
    text_context context = context_at(tokens, offset);
    const open_block* body = context.function_body();
    if (body == nullptr) {
        // The top level: declarations; inside a parameter list, its words and default values.
        for (const char* k : type_words)
            keyword(k);
        if (context.in_parentheses) {
            for (const char* k : {"output", "uniform", "varying"})
                keyword(k);
            builtins();
        } else {
            for (const char* k : {"void", "surface", "iso_function"})
                keyword(k);
        }
        return {{"isIncomplete", false}, {"items", items}};
    }

    std::vector<size_t> starts = line_starts(doc.text);
    size_t index =
        static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin() - 1);
    int line = static_cast<int>(index) + 1;
    int column = static_cast<int>(offset - starts[index]) + 1;
    const outline* o = outline_of(doc);
    const outline_function* f = o != nullptr ? body_function(*o, doc, *body, line) : nullptr;
    bool helper = !body->shader;
    const std::string& file = doc.outline_name;
    std::set<std::string> externs;  // names the helper already declares extern
    if (f != nullptr) {
        for (const outline_variable& v : f->parameters)
            variable(v.name, declaration(v), nullptr);
        for (const outline_variable& v : f->variables)
            if (declared_before(v, file, line, column)) {
                variable(v.name, declaration(v), nullptr);
                if (v.is_extern)
                    externs.insert(v.name);
            }
        // The functions defined before the place: nested ones of the bodies around it, then the
        // top-level ones.
        // A helper is compiled into its callers, so it cannot call itself.
        for (const outline_function* b : bodies_at(*o, file, line))
            for (const outline_function& g : b->functions)
                if ((g.file != file || g.line < line) && &g != f)
                    function(g);
        for (const outline_function& g : o->functions)
            if ((g.file != file || g.line < line) && &g != f)
                function(g);
    }
    builtins();
    // Built-in variables, and in a helper the variables of the bodies around it: a helper reaches
    // them through an extern line, which completing the name adds.
    auto needs_extern = [&](const std::string& name) { return helper && externs.count(name) == 0; };
    if (helper && f != nullptr) {
        std::vector<const outline_function*> outer = bodies_at(*o, file, f->line);
        if (!outer.empty() && outer.back() == f)
            outer.pop_back();
        if (outer.empty() && o->has_shader && f->line > o->shader.end_line && o->shader.file == f->file)
            outer.push_back(&o->shader);
        for (auto it = outer.rbegin(); it != outer.rend(); ++it)
            for (const auto* list : {&(*it)->parameters, &(*it)->variables})
                for (const outline_variable& v : *list)
                    if (declared_before(v, file, f->line, f->column) && !v.is_extern)
                        variable(v.name, declaration(v) + " (of " + (*it)->name + ", adds the extern line)",
                                 needs_extern(v.name) ? extern_edit(doc, *body, extern_line(v)) : json());
    }
    bool iso = o != nullptr && o->has_shader && o->shader.type == "iso_function";
    for (const builtin_variable& v : builtin_variables()) {
        std::string name = v.name;
        if ((name == "Cl" || name == "L") && !context.in_illuminance())
            continue;
        if (name == "iso_val" && o != nullptr && !iso)
            continue;
        std::string detail = std::string(v.type) + " " + v.name + " (built-in): " + v.role;
        if (needs_extern(name))
            variable(name, detail + " (adds the extern line)",
                     extern_edit(doc, *body, "extern " + std::string(v.type) + " " + name + ";"));
        else
            variable(name, detail, nullptr);
    }
    for (const char* k : type_words)
        keyword(k);
    for (const char* k : {"if", "else", "for", "while", "return", "uniform", "varying", "void"})
        keyword(k);
    if (context.in_loop()) {
        keyword("break");
        keyword("continue");
    }
    if (helper)
        keyword("extern");
    return {{"isIncomplete", false}, {"items", items}};
}

static json signature_help(const server&, const document& doc, const json& pos)
{
    std::vector<text_token> tokens = scan_text(doc.text);
    text_context context = context_at(tokens, offset_of(doc.text, pos));
    for (auto call = context.calls.rbegin(); call != context.calls.rend(); ++call) {
        if (call->definition)
            continue;
        json signatures = json::array();
        int active = 0;
        if (const builtin_function* f = find_builtin_function(call->name)) {
            for (size_t i = 0; i < f->forms.size(); i++) {
                std::string form = f->forms[i];
                json parameters = json::array();
                bool rest = false;
                for (auto [from, to] : form_arguments(form)) {
                    parameters.push_back({{"label", {utf16_units(form, from), utf16_units(form, to)}}});
                    rest = rest || form.compare(from, to - from, "...") == 0;
                }
                signatures.push_back({{"label", form}, {"parameters", parameters}});
                // The first form that takes the argument the place is in.
                if (active == static_cast<int>(i) && !rest &&
                    call->argument >= static_cast<int>(parameters.size()) && i + 1 < f->forms.size())
                    active = static_cast<int>(i) + 1;
            }
        } else if (const outline* o = outline_of(doc)) {
            outline_match m = find_declaration(*o, doc.outline_name, line_from_one(pos), 1, call->name);
            if (m.function == nullptr || m.function->shader)
                continue;
            std::string label = declaration(*m.function);
            json parameters = json::array();
            size_t at = label.find('(');
            for (const outline_variable& p : m.function->parameters) {
                std::string text = declaration(p);
                at = label.find(text, at);
                parameters.push_back(
                    {{"label", {utf16_units(label, at), utf16_units(label, at + text.size())}}});
                at += text.size();
            }
            signatures.push_back({{"label", label}, {"parameters", parameters}});
        }
        if (signatures.empty())
            continue;
        return {{"signatures", signatures}, {"activeSignature", active}, {"activeParameter", call->argument}};
    }
    return nullptr;
}

// ---- references, highlights and rename

// What a name refers to, with an extern declaration followed to the variable it reaches.
struct referent {
    const outline_variable* variable = nullptr;
    const outline_function* function = nullptr;
    bool builtin = false;  // an extern of a built-in variable, or no declaration at all

    bool same(const referent& r) const
    {
        return variable == r.variable && function == r.function && builtin == r.builtin;
    }
};

static referent resolve(const outline& o, const std::string& file, int line, int column,
                        const std::string& name)
{
    outline_match m = find_declaration(o, file, line, column, name);
    referent r;
    if (m.variable != nullptr && m.variable->is_extern && m.owner != nullptr) {
        outline_match outer = find_outer_declaration(o, *m.owner, name);
        m = outer;
        while (m.variable != nullptr && m.variable->is_extern && m.owner != nullptr)
            m = find_outer_declaration(o, *m.owner, name);
    }
    r.variable = m.variable;
    r.function = m.function;
    r.builtin = r.variable == nullptr && r.function == nullptr;
    return r;
}

struct occurrence {
    int line;  // from 1
    int column;
    bool declaration;
};

// Every token of the document that names what the name under POS names; false with PROBLEM when
// it names nothing of the file.
static bool occurrences(const document& doc, const json& pos, std::string& name, referent& target,
                        std::vector<occurrence>& found, std::string& problem)
{
    const outline* o = outline_of(doc);
    word_at w = word_under(doc, pos);
    if (!w.found) {
        problem = "there is no name here";
        return false;
    }
    name = w.name;
    if (o == nullptr) {
        problem = "the file has not compiled yet, so its names are not known";
        return false;
    }
    target = resolve(*o, doc.outline_name, w.line, w.column, name);
    if (target.builtin) {
        problem =
            "'" + name + "' is " +
            (find_builtin_variable(name) != nullptr ? "a built-in variable" : "not declared in this file");
        return false;
    }
    const std::string& file = target.variable != nullptr ? target.variable->file : target.function->file;
    for (const text_token& t : scan_text(doc.text))
        if (t.kind == text_token::identifier && t.text == name &&
            resolve(*o, doc.outline_name, t.line, t.column, name).same(target)) {
            bool declared = target.variable != nullptr
                                ? target.variable->line == t.line && target.variable->column == t.column
                                : target.function->line == t.line && target.function->column == t.column;
            found.push_back({t.line, t.column, declared && in_document(doc, file)});
        }
    return true;
}

static json token_range(const document& doc, int line, int column, const std::string& name)
{
    return name_range({doc.text, line_starts(doc.text)}, line, column, name);
}

// The places the name under the request's position names; none when it names nothing of the file.
static std::vector<occurrence> occurrences_of(const document& doc, const json& params, std::string& name)
{
    std::string problem;
    referent target;
    std::vector<occurrence> found;
    if (!occurrences(doc, params.at("position"), name, target, found, problem))
        found.clear();
    return found;
}

static json references(const server&, const document& doc, const json& params)
{
    std::string name;
    bool with_declaration = params.value("/context/includeDeclaration"_json_pointer, true);
    json list = json::array();
    for (const occurrence& at : occurrences_of(doc, params, name))
        if (with_declaration || !at.declaration)
            list.push_back({{"uri", doc.uri}, {"range", token_range(doc, at.line, at.column, name)}});
    return list;
}

static json highlights(const server&, const document& doc, const json& params)
{
    std::string name;
    json list = json::array();
    for (const occurrence& at : occurrences_of(doc, params, name))
        list.push_back({{"range", token_range(doc, at.line, at.column, name)},
                        {"kind", at.declaration ? HIGHLIGHT_WRITE : HIGHLIGHT_READ}});
    return list;
}

static bool reserved_word(const std::string& name)
{
    static const std::set<std::string> words = {
        "break",  "color",       "continue",     "do",      "else",   "extern", "float",
        "for",    "if",          "iso_function", "normal",  "output", "point",  "return",
        "string", "surface",     "uniform",      "varying", "vector", "void",   "while",
        "PI",     "illuminance", "lightsource",  "printf"};
    return words.count(name) != 0 || find_builtin_function(name) != nullptr;
}

// Why NEW_NAME cannot replace the name at the occurrences FOUND; empty when it can.
static std::string rename_clash(const document& doc, const std::vector<occurrence>& found,
                                const std::string& new_name)
{
    std::regex identifier("[A-Za-z][A-Za-z0-9_]*");
    if (!std::regex_match(new_name, identifier))
        return "it is not a name";
    if (reserved_word(new_name))
        return "it is a word of the language";
    if (find_builtin_variable(new_name) != nullptr)
        return "it is a built-in variable";
    const outline& o = *outline_of(doc);
    if (define_named(&o, new_name) != nullptr)
        return "it is a macro of the file";
    auto declares = [&](const outline_function& f) {
        for (const auto* list : {&f.parameters, &f.variables})
            for (const outline_variable& v : *list)
                if (v.name == new_name)
                    return true;
        for (const outline_function& g : f.functions)
            if (g.name == new_name)
                return true;
        return f.name == new_name;
    };
    for (const occurrence& at : found) {
        outline_match m = find_visible_declaration(o, doc.outline_name, at.line, at.column, new_name);
        const outline_function* inside = function_at(o, doc.outline_name, at.line);
        if (m.variable != nullptr || m.function != nullptr || (inside != nullptr && declares(*inside)))
            return "the name is already declared where line " + std::to_string(at.line) + " uses it";
    }
    for (const outline_function& f : o.functions)
        if (f.name == new_name)
            return "it is already a function of the file";
    if (o.has_shader && o.shader.name == new_name)
        return "it is the shader's name";
    return "";
}

// A request that cannot be done as asked; answered with RequestFailed and the reason.
struct request_failed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

static json rename(const server&, const document& doc, const json& params)
{
    std::string name, problem;
    referent target;
    std::vector<occurrence> found;
    std::string new_name = params.at("newName").get<std::string>();
    if (!occurrences(doc, params.at("position"), name, target, found, problem))
        throw request_failed("cannot rename: " + problem);
    // The places come from the outline: of another text, they would edit the wrong bytes.
    if (doc.outline_version != doc.version)
        throw request_failed("cannot rename: the text has changed since it last compiled");
    const std::string& file = target.variable != nullptr ? target.variable->file : target.function->file;
    if (!in_document(doc, file))
        throw request_failed("cannot rename: '" + name + "' is declared in " + file + "; rename it there");
    problem = rename_clash(doc, found, new_name);
    if (!problem.empty())
        throw request_failed("cannot rename to '" + new_name + "': " + problem);
    json edits = json::array();
    for (const occurrence& at : found)
        edits.push_back({{"range", token_range(doc, at.line, at.column, name)}, {"newText", new_name}});
    return {{"changes", {{doc.uri, edits}}}};
}

// ---- code actions

static bool ranges_meet(const json& a, const json& b)
{
    auto key = [](const json& p) {
        return std::make_pair(p.at("line").get<int>(), p.at("character").get<int>());
    };
    return !(key(a.at("end")) < key(b.at("start")) || key(b.at("end")) < key(a.at("start")));
}

static json code_actions(const server&, const document& doc, const json& params)
{
    json actions = json::array();
    const json& range = params.at("range");
    // A client that asks only for other kinds gets none of these quick fixes.
    json only = params.value("/context/only"_json_pointer, json());
    if (only.is_array() && std::find(only.begin(), only.end(), "quickfix") == only.end())
        return actions;
    for (const document_fix& f : doc.fixes) {
        if (f.uri != doc.uri || !ranges_meet(f.diagnostic.at("range"), range))
            continue;
        json action = {{"title", f.title},
                       {"kind", "quickfix"},
                       {"diagnostics", json::array({f.diagnostic})},
                       {"edit", {{"changes", f.changes}}}};
        if (f.preferred)
            action["isPreferred"] = true;
        actions.push_back(action);
    }
    return actions;
}

// ---- document sync

static void open_document(server& s, const json& params)
{
    const json& item = params.at("textDocument");
    document doc;
    doc.uri = item.at("uri").get<std::string>();
    doc.text = item.at("text").get<std::string>();
    doc.version = item.value("version", 0);
    std::string path;
    if (uri_to_path(doc.uri, path))
        doc.path = path;
    auto old = s.documents.find(doc.uri);
    if (old != s.documents.end())
        doc.published = old->second.published;
    s.documents[doc.uri] = doc;
    enqueue(s, s.documents[doc.uri]);
}

// Applies one change: the whole text, or (from a client that sends ranges anyway) a range of it.
static void apply_change(document& doc, const json& change)
{
    std::string text = change.at("text").get<std::string>();
    if (!change.contains("range")) {
        doc.text = text;
        return;
    }
    const json& range = change.at("range");
    // Computed for every change, as an earlier one in the same message may have moved the lines.
    std::vector<size_t> starts = line_starts(doc.text);
    // Turns a protocol position into a byte offset in the old text. A line past the end means the
    // end of the text, and negative numbers count as 0.
    auto offset = [&](const json& p) {
        size_t line = static_cast<size_t>(std::max(0, p.at("line").get<int>()));
        if (line >= starts.size())
            return doc.text.size();
        std::string l = line_at(doc.text, starts, line);
        return starts[line] + byte_offset(l, std::max(0, p.at("character").get<int>()));
    };
    size_t from = offset(range.at("start"));
    // An end before the start is raised to the start, so the length cannot wrap below zero.
    // Offsets 4 and 10 replace six bytes, while 10 and 4 insert at 10.
    size_t to = std::max(from, offset(range.at("end")));
    doc.text.replace(from, to - from, text);
}

static void change_document(server& s, const json& params)
{
    const json& item = params.at("textDocument");
    auto it = s.documents.find(item.at("uri").get<std::string>());
    if (it == s.documents.end())
        return;
    for (const json& change : params.at("contentChanges"))
        apply_change(it->second, change);
    it->second.version = item.value("version", it->second.version + 1);
    enqueue(s, it->second, s.debounce_ms);
}

static void save_document(server& s, const json& params)
{
    auto it = s.documents.find(params.at("textDocument").at("uri").get<std::string>());
    if (it == s.documents.end())
        return;
    if (params.contains("text") && params["text"].is_string())
        it->second.text = params["text"].get<std::string>();
    enqueue(s, it->second);
}

static void close_document(server& s, const json& params)
{
    auto it = s.documents.find(params.at("textDocument").at("uri").get<std::string>());
    if (it == s.documents.end())
        return;
    // Clears the marks in included files as well as the document's own; after the erase below
    // nothing would remember them.
    for (const std::string& uri : it->second.published)
        notify(s, "textDocument/publishDiagnostics", {{"uri", uri}, {"diagnostics", json::array()}});
    // Must come before the erase, which destroys the key that IT refers to. A compile already
    // running is left to finish, and compile_finished drops its result when it finds no document.
    s.waiting.erase(std::remove(s.waiting.begin(), s.waiting.end(), it->first), s.waiting.end());
    s.documents.erase(it);
}

// ---- dispatch

// A client capability at POINTER, or null where it is missing or the path meets another type.
static json capability(const json& params, const json::json_pointer& pointer)
{
    try {
        return params.at(pointer);
    } catch (const json::exception&) {
        return nullptr;
    }
}

// What cannot be read of the capabilities is ignored: the defaults hold for it.
static json initialize(server& s, const json& params)
{
    json formats = capability(params, "/capabilities/textDocument/hover/contentFormat"_json_pointer);
    if (formats.is_array())
        for (const json& f : formats)
            s.markdown_hover = s.markdown_hover || f == "markdown";
    s.snippets =
        capability(params,
                   "/capabilities/textDocument/completion/completionItem/snippetSupport"_json_pointer) ==
        true;
    s.hierarchical_symbols =
        capability(
            params,
            "/capabilities/textDocument/documentSymbol/hierarchicalDocumentSymbolSupport"_json_pointer) ==
        true;
    s.initialized = true;
    return {{"capabilities",
             {{"textDocumentSync",
               {{"openClose", true}, {"change", SYNC_FULL}, {"save", {{"includeText", true}}}}},
              {"hoverProvider", true},
              {"completionProvider", {{"resolveProvider", false}}},
              {"definitionProvider", true},
              {"documentSymbolProvider", true},
              {"signatureHelpProvider", {{"triggerCharacters", {"(", ","}}}},
              {"referencesProvider", true},
              {"documentHighlightProvider", true},
              {"renameProvider", true},
              {"codeActionProvider", {{"codeActionKinds", {"quickfix"}}}}}},
            {"serverInfo", {{"name", "kelvac-lsp"}, {"version", KELVAC_LSP_VERSION}}}};
}

// Notifications that change the server's documents. Others ("initialized", "$/cancelRequest",
// settings) need no answer and are ignored.
using notification_handler = void (*)(server&, const json& params);
static const std::map<std::string, notification_handler> notification_handlers = {
    {"textDocument/didOpen", open_document},
    {"textDocument/didChange", change_document},
    {"textDocument/didSave", save_document},
    {"textDocument/didClose", close_document},
};

// Requests about one open document, and the answer when the document is not open.
struct document_request {
    json (*answer)(const server&, const document&, const json& params);
    json (*not_open)();
};

static json no_result()
{
    return nullptr;
}

static json no_symbols()
{
    return json::array();
}

static json no_completion()
{
    return {{"isIncomplete", false}, {"items", json::array()}};
}

static const std::map<std::string, document_request> document_requests = {
    {"textDocument/documentSymbol",
     {[](const server& s, const document& doc, const json&) { return document_symbols(s, doc); },
      no_symbols}},
    {"textDocument/hover",
     {[](const server& s, const document& doc, const json& p) { return hover(s, doc, p.at("position")); },
      no_result}},
    {"textDocument/completion",
     {[](const server& s, const document& doc, const json& p) {
          return completion(s, doc, p.at("position"));
      },
      no_completion}},
    {"textDocument/definition",
     {[](const server& s, const document& doc, const json& p) {
          return definition(s, doc, p.at("position"));
      },
      no_result}},
    {"textDocument/signatureHelp",
     {[](const server& s, const document& doc, const json& p) {
          return signature_help(s, doc, p.at("position"));
      },
      no_result}},
    {"textDocument/references", {references, no_symbols}},
    {"textDocument/documentHighlight", {highlights, no_symbols}},
    {"textDocument/rename", {rename, no_result}},
    {"textDocument/codeAction", {code_actions, no_symbols}},
};

static void dispatch(server& s, const std::string& method, const json& id, bool request, const json& params)
{
    if (method == "initialize") {
        if (s.initialized)
            reply_error(s, id, INVALID_REQUEST, "initialize was already sent");
        else
            reply(s, id, initialize(s, params));
        return;
    }
    if (method == "exit") {
        s.exit_requested = true;
        return;
    }
    if (!s.initialized) {
        if (request)
            reply_error(s, id, SERVER_NOT_INITIALIZED, "the server is not initialized");
        return;
    }
    if (s.shutdown_requested) {
        if (request)
            reply_error(s, id, INVALID_REQUEST, "the server is shutting down");
        return;
    }
    if (!request) {
        auto handler = notification_handlers.find(method);
        if (handler != notification_handlers.end())
            handler->second(s, params);
        return;
    }
    if (method == "shutdown") {
        s.shutdown_requested = true;
        reply(s, id, nullptr);
        return;
    }
    auto handler = document_requests.find(method);
    if (handler == document_requests.end()) {
        reply_error(s, id, METHOD_NOT_FOUND, "unknown method " + method);
        return;
    }
    finish_published_compile(s);
    const document* doc = find_document(s, params.at("textDocument").at("uri").get<std::string>());
    reply(s, id, doc != nullptr ? handler->second.answer(s, *doc, params) : handler->second.not_open());
}

void handle_message(server& s, const std::string& body)
{
    json message = json::parse(body, nullptr, false);
    if (message.is_discarded()) {
        reply_error(s, nullptr, PARSE_ERROR, "the message is not JSON");
        return;
    }
    if (!message.is_object()) {
        reply_error(s, nullptr, INVALID_REQUEST, "a message is a JSON object");
        return;
    }
    auto id_it = message.find("id");
    bool has_id = id_it != message.end();
    json id = has_id ? *id_it : json();
    if (has_id && !id.is_number_integer() && !id.is_string()) {
        reply_error(s, nullptr, INVALID_REQUEST, "the id is neither a number nor a string");
        return;
    }
    auto method_it = message.find("method");
    if (method_it == message.end() || !method_it->is_string()) {
        // A response to a request of ours: the server sends none, so there is nothing to match.
        if (has_id && (message.contains("result") || message.contains("error")))
            return;
        reply_error(s, has_id ? id : json(), INVALID_REQUEST, "the message has no method");
        return;
    }
    json params = message.value("params", json::object());
    try {
        dispatch(s, method_it->get<std::string>(), id, has_id, params);
    } catch (const json::exception& e) {
        // Members missing or of the wrong type: the request is answered, a notification is dropped.
        if (has_id)
            reply_error(s, id, INVALID_PARAMS, std::string("invalid parameters: ") + e.what());
        else
            report_bad_input(s, "invalid parameters of " + method_it->get<std::string>() + ": " + e.what());
    } catch (const request_failed& e) {
        if (has_id)
            reply_error(s, id, REQUEST_FAILED, e.what());
    } catch (const std::exception& e) {
        if (has_id)
            reply_error(s, id, INTERNAL_ERROR, e.what());
    }
}
