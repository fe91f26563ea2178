// The server's answers: life cycle, document sync, diagnostics from the compiler, and symbols,
// hover, completion and definition from the last good outline and the built-in tables.
#include "server.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>

#include "builtins.h"
#include "text.h"

using nlohmann::json;

#ifndef KELVAC_LSP_VERSION
#define KELVAC_LSP_VERSION "0"
#endif

// JSON-RPC and protocol error codes.
constexpr int PARSE_ERROR = -32700;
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
constexpr int SYNC_FULL = 1;

constexpr size_t MAX_INCLUDED_FILE = 64u << 20;  // bytes read of an included file to place its diagnostics

std::string serialize(const json& message)
{
    return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

static void reply(server& s, const json& id, const json& result)
{
    s.outbox.push_back({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

static void reply_error(server& s, const json& id, int code, const std::string& message)
{
    s.outbox.push_back({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

static void notify(server& s, const char* method, const json& params)
{
    s.outbox.push_back({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}});
}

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
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : slash == 0 ? "/" : path.substr(0, slash);
}

// The file name a document is compiled under: its own, or for an unsaved one ("untitled:Untitled-1")
// the last part of its URI.
static std::string compile_name(const document& doc)
{
    if (!doc.path.empty())
        return doc.path.substr(doc.path.rfind('/') + 1);
    size_t cut = doc.uri.find_last_of("/:");
    return cut == std::string::npos ? doc.uri : doc.uri.substr(cut + 1);
}

// The URI of a file the compiler names while compiling DOC, whose copy it knows as OWN_NAME.
static std::string uri_of_file(const document& doc, const std::string& own_name, const std::string& file)
{
    if (file.empty() || file == own_name || (own_name.compare(0, 2, "./") != 0 && file == "./" + own_name))
        return doc.uri;
    if (file[0] == '/')
        return file == doc.path ? doc.uri : path_to_uri(file);
    // Includes are found through the absolute -I folder, so their names are absolute; a relative
    // name is read from the document's folder.
    if (!doc.path.empty()) {
        std::string path = folder_of(doc.path) + "/" + file;
        struct stat st;
        if (stat(path.c_str(), &st) == 0)
            return path == doc.path ? doc.uri : path_to_uri(path);
    }
    return doc.uri;
}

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

static json name_range(const text_lines& t, int line, int column, const std::string& name)
{
    return {{"start", position(t, line, column)},
            {"end", position(t, line, column + static_cast<int>(name.size()))}};
}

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

static void enqueue(server& s, const std::string& uri)
{
    if (std::find(s.waiting.begin(), s.waiting.end(), uri) == s.waiting.end())
        s.waiting.push_back(uri);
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
    while (!s.job.running && !s.waiting.empty()) {
        std::string uri = s.waiting.front();
        s.waiting.pop_front();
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
    json end = position(t, d.line, std::max(d.end_column, d.column));
    return {{"range", {{"start", start}, {"end", end}}},
            {"severity", d.warning ? SEVERITY_WARNING : SEVERITY_ERROR},
            {"source", d.from_preprocessor ? "preprocessor" : "kelvac"},
            {"message", d.message}};
}

void compile_finished(server& s, int status, bool timed_out)
{
    compile_result result = parse_compiler_output(s.job.output);
    auto it = s.documents.find(s.job.uri);
    if (it == s.documents.end())
        return;  // closed while it compiled
    document& doc = it->second;
    if (result.has_outline) {
        doc.has_outline = true;
        doc.last_outline = result.file_outline;
        doc.outline_name = s.job.source_name;
    }
    // A newer text is waiting: its compile will publish, and this one would only flicker.
    if (std::find(s.waiting.begin(), s.waiting.end(), doc.uri) != s.waiting.end())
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

    std::map<std::string, json> by_uri;
    std::map<std::string, text_lines> texts;
    by_uri[doc.uri] = json::array();
    for (const compiler_diagnostic& d : result.diagnostics) {
        std::string uri = uri_of_file(doc, s.job.source_name, d.file);
        if (texts.find(uri) == texts.end())
            texts[uri] = lines_of(s, uri);
        by_uri[uri].push_back(diagnostic_json(texts[uri], d));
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

// ---- outline answers

static bool in_document(const document& doc, const std::string& file)
{
    return file == doc.outline_name;
}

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
    json range = selection;
    // Through the end of the closing brace's line, so that the range holds every child, also of a
    // function written on one line.
    if (f.end_line >= f.line) {
        std::string last = line_at(t.text, t.starts, static_cast<size_t>(f.end_line - 1));
        range["end"] = {{"line", f.end_line - 1}, {"character", utf16_units(last, last.size())}};
    }
    json children = json::array();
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
    json entry = {{"name", symbol["name"]},
                  {"kind", symbol["kind"]},
                  {"location", {{"uri", uri}, {"range", symbol["selectionRange"]}}}};
    if (!container.empty())
        entry["containerName"] = container;
    list.push_back(entry);
    if (symbol.contains("children"))
        for (const json& child : symbol["children"])
            flatten(child, uri, symbol["name"].get<std::string>(), list);
}

static json document_symbols(const server& s, const document& doc)
{
    json tree = json::array();
    if (!doc.has_outline)
        return tree;
    text_lines t{doc.text, line_starts(doc.text)};
    const outline& o = doc.last_outline;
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

static word_at word_under(const document& doc, const json& pos)
{
    word_at w;
    int line = pos.at("line").get<int>();
    int character = pos.at("character").get<int>();
    std::vector<size_t> starts = line_starts(doc.text);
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

static std::string owner_text(const outline_match& m)
{
    if (m.variable != nullptr) {
        if (m.owner == nullptr)
            return "global variable";
        bool parameter = false;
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
    if (text.compare(0, 2, "| ") == 0 && text.size() >= 4 && text.compare(text.size() - 2, 2, " |") == 0) {
        text = text.substr(2, text.size() - 4);
        for (size_t at = text.find(" | "); at != std::string::npos; at = text.find(" | ", at))
            text.replace(at, 3, " \xE2\x80\x94 ");
    }
    if (!markdown)
        text.erase(std::remove(text.begin(), text.end(), '`'), text.end());
    if (!markdown)
        for (size_t at = text.find("**"); at != std::string::npos; at = text.find("**"))
            text.erase(at, 2);
    return text;
}

static json hover_content(bool markdown, const std::string& code, const std::vector<std::string>& lines)
{
    std::string text = markdown ? "```kelvac\n" + code + "\n```" : code;
    for (const std::string& line : lines)
        text += "\n\n" + doc_line(line, markdown);
    return {{"kind", markdown ? "markdown" : "plaintext"}, {"value", text}};
}

static json builtin_documentation(const builtin_function& f, bool markdown)
{
    std::string forms;
    for (const char* form : f.forms)
        forms += (forms.empty() ? "" : "\n") + std::string(form);
    std::vector<std::string> docs(f.docs.begin(), f.docs.end());
    return hover_content(markdown, forms, docs);
}

static json hover(const server& s, const document& doc, const json& pos)
{
    word_at w = word_under(doc, pos);
    if (!w.found)
        return nullptr;
    json content;
    outline_match m;
    if (doc.has_outline)
        m = find_declaration(doc.last_outline, doc.outline_name, w.line, w.column, w.name);
    if (m.variable != nullptr)
        content = hover_content(s.markdown_hover, declaration(*m.variable), {owner_text(m)});
    else if (m.function != nullptr)
        content = hover_content(s.markdown_hover, declaration(*m.function), {owner_text(m)});
    else if (const builtin_function* f = find_builtin_function(w.name))
        content = builtin_documentation(*f, s.markdown_hover);
    else if (const builtin_variable* v = find_builtin_variable(w.name))
        content = hover_content(s.markdown_hover, std::string(v->type) + " " + v->name,
                                {std::string("built-in variable: ") + v->role});
    else
        return nullptr;
    return {{"contents", content}, {"range", w.range}};
}

static json definition(const server& s, const document& doc, const json& pos)
{
    word_at w = word_under(doc, pos);
    if (!w.found || !doc.has_outline)
        return nullptr;
    outline_match m = find_declaration(doc.last_outline, doc.outline_name, w.line, w.column, w.name);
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

static std::string function_snippet(const outline_function& f)
{
    std::string text = f.name + "(";
    for (size_t i = 0; i < f.parameters.size(); i++)
        text += (i > 0 ? ", ${" : "${") + std::to_string(i + 1) + ":" + f.parameters[i].name + "}";
    return text + ")";
}

static json completion(const server& s, const document& doc, const json& pos)
{
    json items = json::array();
    std::set<std::string> user_names;
    if (doc.has_outline) {
        // Any int is a legal position: the line is bounded before it is counted from 1.
        long long line = pos.at("line").get<long long>();
        int from_one =
            static_cast<int>(std::clamp<long long>(line, -1, std::numeric_limits<int>::max() - 1) + 1);
        for (const outline_match& m : visible_names(doc.last_outline, doc.outline_name, from_one)) {
            if (m.variable != nullptr) {
                user_names.insert(m.variable->name);
                items.push_back({{"label", m.variable->name},
                                 {"kind", COMPLETION_VARIABLE},
                                 {"detail", declaration(*m.variable)}});
            } else {
                user_names.insert(m.function->name);
                json item = {{"label", m.function->name},
                             {"kind", COMPLETION_FUNCTION},
                             {"detail", declaration(*m.function)}};
                if (s.snippets && !m.function->shader) {
                    item["insertText"] = function_snippet(*m.function);
                    item["insertTextFormat"] = INSERT_SNIPPET;
                }
                items.push_back(item);
            }
        }
    }
    for (const builtin_function& f : builtin_functions()) {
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
    for (const builtin_variable& v : builtin_variables())
        if (user_names.count(v.name) == 0)
            items.push_back({{"label", v.name},
                             {"kind", COMPLETION_VARIABLE},
                             {"detail", std::string(v.type) + " " + v.name + " (built-in): " + v.role}});
    for (const char* k : plain_keywords())
        items.push_back({{"label", k}, {"kind", COMPLETION_KEYWORD}});
    return {{"isIncomplete", false}, {"items", items}};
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
    enqueue(s, doc.uri);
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
    std::vector<size_t> starts = line_starts(doc.text);
    auto offset = [&](const json& p) {
        size_t line = static_cast<size_t>(std::max(0, p.at("line").get<int>()));
        if (line >= starts.size())
            return doc.text.size();
        std::string l = line_at(doc.text, starts, line);
        return starts[line] + byte_offset(l, std::max(0, p.at("character").get<int>()));
    };
    size_t from = offset(range.at("start"));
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
    enqueue(s, it->first);
}

static void save_document(server& s, const json& params)
{
    auto it = s.documents.find(params.at("textDocument").at("uri").get<std::string>());
    if (it == s.documents.end())
        return;
    if (params.contains("text") && params["text"].is_string())
        it->second.text = params["text"].get<std::string>();
    enqueue(s, it->first);
}

static void close_document(server& s, const json& params)
{
    auto it = s.documents.find(params.at("textDocument").at("uri").get<std::string>());
    if (it == s.documents.end())
        return;
    for (const std::string& uri : it->second.published)
        notify(s, "textDocument/publishDiagnostics", {{"uri", uri}, {"diagnostics", json::array()}});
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
              {"documentSymbolProvider", true}}},
            {"serverInfo", {{"name", "kelvac-lsp"}, {"version", KELVAC_LSP_VERSION}}}};
}

static const document& document_of(const server& s, const json& params, bool& found)
{
    static const document none;
    const document* d = find_document(s, params.at("textDocument").at("uri").get<std::string>());
    found = d != nullptr;
    return found ? *d : none;
}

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
        if (method == "textDocument/didOpen")
            open_document(s, params);
        else if (method == "textDocument/didChange")
            change_document(s, params);
        else if (method == "textDocument/didSave")
            save_document(s, params);
        else if (method == "textDocument/didClose")
            close_document(s, params);
        // Other notifications ("initialized", "$/cancelRequest", settings) need no answer.
        return;
    }
    if (method == "shutdown") {
        s.shutdown_requested = true;
        reply(s, id, nullptr);
        return;
    }
    bool symbols = method == "textDocument/documentSymbol", hovering = method == "textDocument/hover";
    bool completing = method == "textDocument/completion", defining = method == "textDocument/definition";
    if (!symbols && !hovering && !completing && !defining) {
        reply_error(s, id, METHOD_NOT_FOUND, "unknown method " + method);
        return;
    }
    bool found = false;
    const document& doc = document_of(s, params, found);
    if (!found) {
        reply(s, id,
              symbols      ? json::array()
              : completing ? json({{"isIncomplete", false}, {"items", json::array()}})
                           : json());
        return;
    }
    if (symbols)
        reply(s, id, document_symbols(s, doc));
    else if (hovering)
        reply(s, id, hover(s, doc, params.at("position")));
    else if (completing)
        reply(s, id, completion(s, doc, params.at("position")));
    else
        reply(s, id, definition(s, doc, params.at("position")));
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
    } catch (const std::exception& e) {
        if (has_id)
            reply_error(s, id, INTERNAL_ERROR, e.what());
    }
}
