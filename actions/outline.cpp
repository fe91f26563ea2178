// The outline: what a file declares and where, written as one JSON line after a successful
// parse. Positions come from the scanner as the diagnostics report them. A default value is
// the source text the scanner read between the "=" after the name and the last token of
// the value, so it is cut from the scanned file once, at the end.
#include "outline.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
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

// The text of a default value: from the "=" after the name to the value's end, blanks trimmed.
nlohmann::ordered_json default_text(const outline_var& v, const std::string& source)
{
    if (v.default_from < 0 || v.default_to > static_cast<long>(source.size()) ||
        v.default_to < v.default_from)
        return nullptr;
    std::string text = source.substr(v.default_from, v.default_to - v.default_from);
    std::string::size_type equals = text.find('=');
    if (equals == std::string::npos)
        return nullptr;
    text.erase(0, equals + 1);
    const char* blanks = " \t\r\n";
    std::string::size_type first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return nullptr;
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

nlohmann::ordered_json variable_json(const outline_var& v, const std::string& source)
{
    nlohmann::ordered_json object;
    object["name"] = v.name;
    object["type"] = type_to_string(v.type);
    if (v.dim == outline_scalar)
        object["array"] = nullptr;
    else
        object["array"] = v.dim;
    object["output"] = v.output;
    object["extern"] = v.is_extern;
    object["default"] = default_text(v, source);
    object["file"] = v.at.file;
    object["line"] = v.at.line;
    object["column"] = v.at.column;
    return object;
}

nlohmann::ordered_json variables_json(const std::vector<outline_var>& vars, const std::string& source)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const outline_var& v : vars)
        list.push_back(variable_json(v, source));
    return list;
}

nlohmann::ordered_json scope_json(int index, const std::string& source)
{
    const outline_scope& s = scopes[index];
    nlohmann::ordered_json object;
    object["name"] = s.name;
    if (s.is_shader)
        object["kind"] = s.kind == 1 ? "iso_function" : "surface";
    else
        object["type"] = type_to_string(s.kind);
    object["file"] = s.at.file;
    object["line"] = s.at.line;
    object["column"] = s.at.column;
    object["end_line"] = s.end_line;
    object["parameters"] = variables_json(s.parameters, source);
    object["variables"] = variables_json(s.variables, source);
    nlohmann::ordered_json functions = nlohmann::ordered_json::array();
    for (int f : s.functions)
        functions.push_back(scope_json(f, source));
    object["functions"] = functions;
    return object;
}

// The text the scanner read: the preprocessor's output when one ran, else the source.
std::string scanned_text()
{
    const char* name = tmp_file != nullptr ? tmp_filename : input_filename;
    if (name == nullptr)
        return "";
    std::ifstream in(name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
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
    nlohmann::ordered_json outline;
    outline["shader"] =
        shader_scope >= 0 ? scope_json(shader_scope, source) : nlohmann::ordered_json(nullptr);
    nlohmann::ordered_json functions = nlohmann::ordered_json::array();
    for (int f : top_functions)
        functions.push_back(scope_json(f, source));
    outline["functions"] = functions;
    outline["variables"] = variables_json(globals, source);
    nlohmann::ordered_json line;
    line["outline"] = outline;
    std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::fprintf(stderr, "%s\n", text.c_str());
}
