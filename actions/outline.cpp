// The outline: what a file declares and where, written as one JSON line after a successful
// parse. Positions come from the scanner as the diagnostics report them. A default value is
// the source text the scanner read between the "=" after the name and the last token of
// the value, so it is cut from the scanned file once, at the end.
#include "outline.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "diag.h"
#include "gram.hpp"
#include "s_dump.h"
#include "shade.h"
#include "shdrglob.h"
#include "tokens.h"

namespace {

struct outline_var {
    std::string name;
    int type;
    int dim;  // outline_scalar, a dimension, or -1 for an open array
    bool output;
    bool is_extern;
    long default_from;  // offset just past the name; -1 without a default value
    long default_to;    // offset just past the value's last token
    source_position at;
};

struct outline_scope {
    std::string name;
    bool is_shader;
    int kind;  // the shader type, or the function's type
    source_position at;
    int end_line;
    std::vector<outline_var> parameters;
    std::vector<outline_var> variables;
    std::vector<int> functions;  // indices into scopes
};

std::vector<outline_scope> scopes;  // every shader and function in the order they open
std::vector<int> open_scopes;       // the innermost last
std::vector<int> top_functions;     // functions outside the shader
std::vector<outline_var> globals;   // variables outside any shader or function
int shader_scope = -1;

bool collecting()
{
    return diag_style == diag_outline;
}

// While the parser holds a lookahead, the construct it has just recognised ended one token
// earlier.
bool lookahead_held()
{
    return yychar >= 0;
}

void open_scope(const char* name, bool is_shader, int kind)
{
    outline_scope scope;
    scope.name = name;
    scope.is_shader = is_shader;
    scope.kind = kind;
    scope.at = token_position(name);
    scope.end_line = scope.at.line;
    int index = static_cast<int>(scopes.size());
    if (is_shader)
        shader_scope = index;
    else if (open_scopes.empty())
        top_functions.push_back(index);
    else
        scopes[open_scopes.back()].functions.push_back(index);
    scopes.push_back(scope);
    open_scopes.push_back(index);
}

// The text of a default value: from the "=" after the name to the value's end, blanks trimmed;
// false when there is none.
bool default_text(const outline_var& v, const std::string& source, std::string& text)
{
    if (v.default_from < 0 || v.default_to > static_cast<long>(source.size()) ||
        v.default_to < v.default_from)
        return false;
    text = source.substr(v.default_from, v.default_to - v.default_from);
    std::string::size_type equals = text.find('=');
    if (equals == std::string::npos)
        return false;
    text.erase(0, equals + 1);
    const char* blanks = " \t\r\n";
    std::string::size_type first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return false;
    text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    return true;
}

// The outline is written straight into one string (a document of a large shader holds tens of
// thousands of values, and building them as a JSON tree first cost the compile several times
// its own time); the library quotes every string, invalid UTF-8 replaced.
void put_string(std::string& out, const std::string& text)
{
    // Names, types and file names are nearly always printable ASCII without quotes or
    // backslashes, which the library would copy as they are.
    bool plain = std::all_of(text.begin(), text.end(),
                             [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
    if (!plain) {
        out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

void put_key(std::string& out, const char* key)
{
    out += '"';
    out += key;
    out += "\":";
}

void put_position(std::string& out, const source_position& at)
{
    put_key(out, "file");
    put_string(out, at.file);
    out += ",\"line\":" + std::to_string(at.line) + ",\"column\":" + std::to_string(at.column);
}

void put_variable(std::string& out, const outline_var& v, const std::string& source)
{
    out += "{\"name\":";
    put_string(out, v.name);
    out += ",\"type\":";
    put_string(out, type_to_string(v.type));
    out += ",\"array\":" + (v.dim == outline_scalar ? std::string("null") : std::to_string(v.dim));
    out += v.output ? ",\"output\":true" : ",\"output\":false";
    out += v.is_extern ? ",\"extern\":true" : ",\"extern\":false";
    out += ",\"default\":";
    std::string text;
    if (default_text(v, source, text))
        put_string(out, text);
    else
        out += "null";
    out += ',';
    put_position(out, v.at);
    out += '}';
}

// Writes what OUT holds once it is large, so that the same memory is written again.
void drain(std::string& out, size_t above)
{
    if (out.size() <= above)
        return;
    std::fwrite(out.data(), 1, out.size(), stderr);
    out.clear();
}

void put_variables(std::string& out, const std::vector<outline_var>& vars, const std::string& source)
{
    out += '[';
    for (size_t i = 0; i < vars.size(); i++) {
        if (i > 0)
            out += ',';
        put_variable(out, vars[i], source);
        drain(out, 60000);
    }
    out += ']';
}

void put_scope(std::string& out, int index, const std::string& source);

void put_scopes(std::string& out, const std::vector<int>& list, const std::string& source)
{
    out += '[';
    for (size_t i = 0; i < list.size(); i++) {
        if (i > 0)
            out += ',';
        put_scope(out, list[i], source);
    }
    out += ']';
}

void put_scope(std::string& out, int index, const std::string& source)
{
    const outline_scope& s = scopes[index];
    out += "{\"name\":";
    put_string(out, s.name);
    if (s.is_shader) {
        out += s.kind == 1 ? ",\"kind\":\"iso_function\"," : ",\"kind\":\"surface\",";
    } else {
        out += ",\"type\":";
        put_string(out, type_to_string(s.kind));
        out += ',';
    }
    put_position(out, s.at);
    out += ",\"end_line\":" + std::to_string(s.end_line) + ",\"parameters\":";
    put_variables(out, s.parameters, source);
    out += ",\"variables\":";
    put_variables(out, s.variables, source);
    out += ",\"functions\":";
    put_scopes(out, s.functions, source);
    out += '}';
}

// The text the scanner read: the preprocessor's output when one ran, else the source.
std::string scanned_text()
{
    const char* name = tmp_file != nullptr ? tmp_filename : input_filename;
    if (name == nullptr)
        return "";
    std::ifstream in(name, std::ios::binary | std::ios::ate);
    std::string text(in ? static_cast<size_t>(in.tellg()) : 0, '\0');
    in.seekg(0);
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(in ? text.size() : static_cast<size_t>(in.gcount()));
    return text;
}

// The #include lines and #define lines of the files the preprocessor read, found from its line
// markers: a marker with flag 1 enters an included file, one with flag 2 returns to the
// includer at the line after the #include. Files entered from the preprocessor's own
// "<built-in>" and "<command-line>" contexts are not the author's and are left out.
struct include_line {
    std::string file;  // the includer, as the markers name it
    int line;
    std::string path;  // the file it read
};

bool read_marker(const std::string& line, std::string& name, int& number, int& flag)
{
    if (line.size() < 4 || line[0] != '#' || line[1] != ' ' ||
        !std::isdigit(static_cast<unsigned char>(line[2])))
        return false;
    size_t open = line.find('"');
    size_t close = open == std::string::npos ? open : line.find('"', open + 1);
    if (close == std::string::npos)
        return false;
    number = std::atoi(line.c_str() + 2);
    name = line.substr(open + 1, close - open - 1);
    flag = std::atoi(line.c_str() + close + 1);
    return true;
}

std::vector<include_line> include_lines(const std::string& scanned)
{
    std::vector<include_line> found;
    std::vector<std::string> files;  // the file being read, and its includers before it
    size_t at = 0;
    while (at < scanned.size()) {
        size_t end = scanned.find('\n', at);
        if (end == std::string::npos)
            end = scanned.size();
        std::string name;
        int number = 0, flag = 0;
        if (scanned[at] == '#' && read_marker(scanned.substr(at, end - at), name, number, flag)) {
            if (flag == 1) {
                files.push_back(name);
            } else if (flag == 2 && files.size() >= 2) {
                std::string left = files.back();
                files.pop_back();
                files.back() = name;
                if (name[0] != '<' && left[0] != '<')
                    found.push_back({name, number - 1, left});
            } else if (files.empty()) {
                files.push_back(name);
            } else {
                files.back() = name;
            }
        }
        at = end + 1;
    }
    return found;
}

std::vector<std::string> file_lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

size_t skip_blanks(const std::string& text, size_t at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        at++;
    return at;
}

// The position just past "# WORD" at the start of LINE, or npos.
size_t after_directive(const std::string& line, const char* word)
{
    size_t at = skip_blanks(line, 0);
    if (at >= line.size() || line[at] != '#')
        return std::string::npos;
    at = skip_blanks(line, at + 1);
    size_t n = std::strlen(word);
    if (line.compare(at, n, word) != 0)
        return std::string::npos;
    return at + n;
}

void put_includes_and_defines(std::string& out, const std::string& scanned)
{
    std::vector<include_line> includes = include_lines(scanned);
    std::vector<std::string> files;  // the author's files: the source and what it included
    if (input_filename != nullptr)
        files.push_back(input_filename);
    out += ",\"includes\":[";
    bool first = true;
    for (const include_line& inc : includes) {
        std::vector<std::string> lines = file_lines(inc.file);
        if (inc.line < 1 || inc.line > static_cast<int>(lines.size()))
            continue;
        const std::string& text = lines[inc.line - 1];
        size_t at = after_directive(text, "include");
        if (at == std::string::npos)
            continue;
        at = skip_blanks(text, at);
        char close = at < text.size() && text[at] == '<' ? '>' : '"';
        size_t end = at < text.size() ? text.find(close, at + 1) : std::string::npos;
        if (end == std::string::npos)
            continue;
        out += first ? "{\"name\":" : ",{\"name\":";
        first = false;
        put_string(out, text.substr(at + 1, end - at - 1));
        out += ",\"path\":";
        put_string(out, inc.path);
        out += ',';
        put_position(out, {inc.file, inc.line, static_cast<int>(at) + 1, 0});
        out += ",\"end_column\":" + std::to_string(end + 2) + '}';
        if (std::find(files.begin(), files.end(), inc.path) == files.end())
            files.push_back(inc.path);
    }
    out += "],\"defines\":[";
    first = true;
    for (const std::string& file : files) {
        std::vector<std::string> lines = file_lines(file);
        for (size_t i = 0; i < lines.size(); i++) {
            size_t at = after_directive(lines[i], "define");
            if (at == std::string::npos || at >= lines[i].size() ||
                (lines[i][at] != ' ' && lines[i][at] != '\t'))
                continue;
            const std::string& text = lines[i];
            size_t name = skip_blanks(text, at);
            size_t end = name;
            while (end < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
                end++;
            if (end == name)
                continue;
            std::string parameters;
            size_t value = end;
            if (end < text.size() && text[end] == '(') {
                size_t close = text.find(')', end);
                if (close == std::string::npos)
                    continue;
                parameters = text.substr(end, close - end + 1);
                value = close + 1;
            }
            // A value continued with backslashes reads as one line.
            std::string body = text.substr(value);
            int line = static_cast<int>(i) + 1;
            while (!body.empty() && body.back() == '\\' && i + 1 < lines.size())
                body = body.substr(0, body.size() - 1) + " " + lines[++i];
            const char* blanks = " \t\r";
            size_t from = body.find_first_not_of(blanks);
            body =
                from == std::string::npos ? "" : body.substr(from, body.find_last_not_of(blanks) - from + 1);
            out += first ? "{\"name\":" : ",{\"name\":";
            first = false;
            put_string(out, text.substr(name, end - name));
            out += ",\"parameters\":";
            if (parameters.empty())
                out += "null";
            else
                put_string(out, parameters);
            out += ",\"value\":";
            put_string(out, body);
            out += ',';
            put_position(out, {file, line, static_cast<int>(name) + 1, 0});
            out += '}';
        }
    }
    out += ']';
}

}  // namespace

void outline_shader(const char* name, int kind)
{
    if (collecting())
        open_scope(name, true, kind);
}

void outline_function(const char* name, int type)
{
    if (collecting())
        open_scope(name, false, type);
}

void outline_close()
{
    if (!collecting() || open_scopes.empty())
        return;
    scopes[open_scopes.back()].end_line = lookahead_held() ? previous_token_line() : lineno;
    open_scopes.pop_back();
}

void outline_variable(const char* name, int type, int dim, int flags, bool parameter, bool has_default)
{
    if (!collecting())
        return;
    outline_var v;
    v.name = name;
    v.type = type;
    v.dim = dim;
    v.output = (flags & sym_output) != 0;
    v.is_extern = (flags & sym_extern) != 0;
    v.at = token_position(name);
    v.default_from = -1;
    v.default_to = -1;
    identifier_site site;
    if (has_default && identifier_position(name, &site)) {
        token_span last = last_token();
        v.default_from = site.offset + static_cast<long>(v.name.size());
        v.default_to = lookahead_held() ? previous_token_end() : last.offset + last.length;
    }
    if (open_scopes.empty())
        globals.push_back(v);
    else if (parameter)
        scopes[open_scopes.back()].parameters.push_back(v);
    else
        scopes[open_scopes.back()].variables.push_back(v);
}

void write_outline()
{
    if (!collecting())
        return;
    std::string source = scanned_text();
    std::string out;
    out.reserve(65536);
    out += "{\"outline\":{\"shader\":";
    if (shader_scope >= 0)
        put_scope(out, shader_scope, source);
    else
        out += "null";
    out += ",\"functions\":";
    put_scopes(out, top_functions, source);
    out += ",\"variables\":";
    put_variables(out, globals, source);
    if (tmp_file != nullptr)
        put_includes_and_defines(out, source);
    out += "}}\n";
    drain(out, 0);
}
