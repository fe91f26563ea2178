// Reading the compiler's outline and finding declarations in it by name and place.
#include "outline.h"

#include <set>

using nlohmann::json;

// The type check comes before get, because get throws in nlohmann json when the value has another
// type. A missing key and an empty string look the same to the caller.
std::string text_member(const json& o, const char* key)
{
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only an integer counts: a 7 is read as 7, while 7.5 or "7" gives 0, which lies outside the lines
// and columns counted from 1.
int number_member(const json& o, const char* key)
{
    auto it = o.find(key);
    return it != o.end() && it->is_number_integer() ? it->get<int>() : 0;
}

void position_members(const json& o, std::string& file, int& line, int& column)
{
    file = text_member(o, "file");
    line = number_member(o, "line");
    column = number_member(o, "column");
}

static bool flag_of(const json& o, const char* key)
{
    auto it = o.find(key);
    return it != o.end() && it->is_boolean() && it->get<bool>();
}

static std::vector<outline_variable> read_variables(const json& o, const char* key)
{
    std::vector<outline_variable> list;
    auto it = o.find(key);
    if (it == o.end() || !it->is_array())
        return list;
    for (const json& item : *it) {
        if (!item.is_object() || text_member(item, "name").empty())
            continue;
        outline_variable v;
        v.name = text_member(item, "name");
        v.type = text_member(item, "type");
        auto array = item.find("array");
        if (array != item.end() && array->is_number_integer()) {
            v.is_array = true;
            v.dimension = array->get<int>();
        }
        v.output = flag_of(item, "output");
        v.is_extern = flag_of(item, "extern");
        auto init = item.find("default");
        if (init != item.end() && init->is_string()) {
            v.has_default = true;
            v.default_text = init->get<std::string>();
        }
        position_members(item, v.file, v.line, v.column);
        list.push_back(v);
    }
    return list;
}

// Declared ahead because read_function and read_functions call each other, one level of nesting
// per round.
static std::vector<outline_function> read_functions(const json& o, const char* key, int depth);

static bool read_function(const json& item, outline_function& f, int depth)
{
    if (!item.is_object() || text_member(item, "name").empty())
        return false;
    f.name = text_member(item, "name");
    f.type = text_member(item, "type");
    if (f.type.empty())
        f.type = text_member(item, "kind");
    position_members(item, f.file, f.line, f.column);
    f.end_line = number_member(item, "end_line");
    f.parameters = read_variables(item, "parameters");
    f.variables = read_variables(item, "variables");
    f.functions = read_functions(item, "functions", depth + 1);
    return true;
}

// The compiler opens at most 50 contexts, so a deeper outline is not one of its own; stopping
// there keeps a hostile line from exhausting the stack.
static std::vector<outline_function> read_functions(const json& o, const char* key, int depth)
{
    std::vector<outline_function> list;
    auto it = o.find(key);
    if (depth > 64 || it == o.end() || !it->is_array())
        return list;
    for (const json& item : *it) {
        outline_function f;
        if (read_function(item, f, depth))
            list.push_back(f);
    }
    return list;
}

bool read_outline(const json& value, outline& out)
{
    if (!value.is_object())
        return false;
    out = outline();
    auto shader = value.find("shader");
    if (shader != value.end() && shader->is_object()) {
        out.has_shader = read_function(*shader, out.shader, 0);
        out.shader.shader = out.has_shader;
    }
    out.functions = read_functions(value, "functions", 0);
    out.variables = read_variables(value, "variables");
    auto defines = value.find("defines");
    if (defines != value.end() && defines->is_array())
        for (const json& item : *defines) {
            if (!item.is_object() || text_member(item, "name").empty())
                continue;
            outline_define d;
            d.name = text_member(item, "name");
            d.function_like = item.contains("parameters") && item["parameters"].is_string();
            d.parameters = text_member(item, "parameters");
            d.value = text_member(item, "value");
            position_members(item, d.file, d.line, d.column);
            out.defines.push_back(d);
        }
    auto includes = value.find("includes");
    if (includes != value.end() && includes->is_array())
        for (const json& item : *includes) {
            if (!item.is_object() || text_member(item, "path").empty())
                continue;
            outline_include i;
            i.name = text_member(item, "name");
            i.path = text_member(item, "path");
            position_members(item, i.file, i.line, i.column);
            i.end_column = number_member(item, "end_column");
            out.includes.push_back(i);
        }
    return true;
}

bool is_outline_line(const std::string& line)
{
    return line.compare(0, 11, "{\"outline\":") == 0;
}

bool read_outline_line(const std::string& line, outline& out)
{
    json value = json::parse(line, nullptr, false);
    return value.is_object() && value.contains("outline") && read_outline(value["outline"], out);
}

std::string declaration(const outline_variable& v)
{
    std::string text;
    if (v.output)
        text += "output ";
    if (v.is_extern)
        text += "extern ";
    text += v.type + " " + v.name;
    // A negative dimension prints as "[]", and 4 prints as "[4]".
    if (v.is_array)
        text += v.dimension < 0 ? "[]" : "[" + std::to_string(v.dimension) + "]";
    if (v.has_default)
        text += " = " + v.default_text;
    return text;
}

std::string declaration(const outline_function& f)
{
    std::string text = f.type + " " + f.name + "(";
    for (size_t i = 0; i < f.parameters.size(); i++)
        text += (i > 0 ? "; " : "") + declaration(f.parameters[i]);
    return text + ")";
}

// The same place counts as before, so a name asked about at its own declaration finds that
// declaration: 3:5 is before 3:5 and 3:9, but not before 3:4.
static bool before(int line, int column, int at_line, int at_column)
{
    return line < at_line || (line == at_line && column <= at_column);
}

// Compares whole lines, from the line of the function's name to that of its closing brace, both
// included. The file must match as well, since line numbers of different files say nothing about
// each other.
static bool holds(const outline_function& f, const std::string& file, int line)
{
    return f.file == file && f.line <= line && line <= f.end_line;
}

// The bodies around LINE, outermost first.
static std::vector<const outline_function*> bodies_around(const outline& o, const std::string& file, int line)
{
    // Walks down one nesting level per round. The pointers lead into the outline and not into
    // LEVEL, so they stay valid when LEVEL is refilled.
    std::vector<const outline_function*> chain;
    std::vector<const outline_function*> level;
    if (o.has_shader)
        level.push_back(&o.shader);
    for (const outline_function& f : o.functions)
        level.push_back(&f);
    while (!level.empty()) {
        const outline_function* inside = nullptr;
        for (const outline_function* f : level)
            if (holds(*f, file, line))
                inside = f;
        if (inside == nullptr)
            break;
        chain.push_back(inside);
        level.clear();
        for (const outline_function& f : inside->functions)
            level.push_back(&f);
    }
    return chain;
}

// Keeps, among the declarations of NAME in LIST, the newest one at or before the place in
// BEST_BEFORE and the first one in FIRST (for a name used before its declaration).
template <typename T>
static void consider(const std::vector<T>& list, const std::string& name, const std::string& file, int line,
                     int column, const T*& best_before, const T*& first)
{
    for (const T& item : list) {
        if (item.name != name)
            continue;
        // First in list order, whatever its position.
        if (first == nullptr)
            first = &item;
        bool earlier = item.file == file && before(item.line, item.column, line, column);
        if (earlier && (best_before == nullptr ||
                        before(best_before->line, best_before->column, item.line, item.column)))
            best_before = &item;
    }
}

template <typename T>
static const T* pick(const std::vector<T>& list, const std::string& name, const std::string& file, int line,
                     int column)
{
    const T* best_before = nullptr;
    const T* first = nullptr;
    consider(list, name, file, line, column, best_before, first);
    return best_before != nullptr ? best_before : first;
}

static bool search_body(const outline_function& body, const std::string& file, int line, int column,
                        const std::string& name, outline_match& match)
{
    const outline_variable* best_before = nullptr;
    const outline_variable* first = nullptr;
    // Both calls share the two results, so parameters and locals compete by position as if they
    // were one list.
    consider(body.parameters, name, file, line, column, best_before, first);
    consider(body.variables, name, file, line, column, best_before, first);
    // Even a declaration after the place ends the search here, ahead of the body's nested
    // functions and of the enclosing bodies.
    if (const outline_variable* v = best_before != nullptr ? best_before : first) {
        match.variable = v;
        match.owner = &body;
        return true;
    }
    if (const outline_function* f = pick(body.functions, name, file, line, column)) {
        match.function = f;
        match.owner = &body;
        return true;
    }
    return false;
}

// Searches BODY and everything nested in it by name alone, ignoring the place. MATCH must come in
// empty, because a null owner is what tells the caller that it still has to be filled in.
static bool search_anywhere(const outline_function& body, const std::string& name, outline_match& match)
{
    if (body.name == name) {
        match.function = &body;
        return true;
    }
    for (const auto* list : {&body.parameters, &body.variables})
        for (const outline_variable& v : *list)
            if (v.name == name) {
                match.variable = &v;
                match.owner = &body;
                return true;
            }
    for (const outline_function& f : body.functions)
        if (search_anywhere(f, name, match)) {
            // A function that matches by its own name does not know its parent, so the parent sets
            // the owner here. Deeper matches and variables already carry theirs, and a match on
            // the outermost body keeps null.
            if (match.owner == nullptr && match.function == &f)
                match.owner = &body;
            return true;
        }
    return false;
}

// Searches the bodies of CHAIN (outermost first), innermost first, then the top level.
static bool find_in_chain(const outline& o, const std::vector<const outline_function*>& chain,
                          const std::string& file, int line, int column, const std::string& name,
                          outline_match& match)
{
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (search_body(**it, file, line, column, name, match))
            return true;
        // A function's own name inside its body: its definition.
        if ((*it)->name == name) {
            match.function = *it;
            match.owner = it + 1 != chain.rend() ? *(it + 1) : nullptr;
            return true;
        }
    }
    if (const outline_variable* v = pick(o.variables, name, file, line, column)) {
        match.variable = v;
        return true;
    }
    if (const outline_function* f = pick(o.functions, name, file, line, column)) {
        match.function = f;
        return true;
    }
    if (o.has_shader && o.shader.name == name) {
        match.function = &o.shader;
        return true;
    }
    return false;
}

outline_match find_visible_declaration(const outline& o, const std::string& file, int line, int column,
                                       const std::string& name)
{
    outline_match match;
    if (find_in_chain(o, bodies_around(o, file, line), file, line, column, name, match))
        return match;
    return outline_match();
}

outline_match find_outer_declaration(const outline& o, const outline_function& inside,
                                     const std::string& name)
{
    std::vector<const outline_function*> chain = bodies_around(o, inside.file, inside.line);
    while (!chain.empty() && chain.back() != &inside)
        chain.pop_back();
    if (!chain.empty())
        chain.pop_back();
    outline_match match;
    if (find_in_chain(o, chain, inside.file, inside.line, inside.column, name, match) &&
        match.variable != nullptr)
        return match;
    return outline_match();
}

std::vector<const outline_function*> bodies_at(const outline& o, const std::string& file, int line)
{
    return bodies_around(o, file, line);
}

const outline_function* function_at(const outline& o, const std::string& file, int line)
{
    std::vector<const outline_function*> chain = bodies_around(o, file, line);
    return chain.empty() ? nullptr : chain.back();
}

outline_match find_declaration(const outline& o, const std::string& file, int line, int column,
                               const std::string& name)
{
    outline_match match;
    if (find_in_chain(o, bodies_around(o, file, line), file, line, column, name, match))
        return match;
    if (o.has_shader && search_anywhere(o.shader, name, match))
        return match;
    for (const outline_function& f : o.functions)
        if (search_anywhere(f, name, match))
            return match;
    return outline_match();
}

// Adds the names BODY itself declares. The insert succeeds only for a new name, so the first body
// collected keeps it, and a variable goes ahead of a function of the same name.
static void collect(const outline_function& body, std::set<std::string>& seen,
                    std::vector<outline_match>& names)
{
    for (const auto* list : {&body.parameters, &body.variables})
        for (const outline_variable& v : *list)
            if (seen.insert(v.name).second)
                names.push_back({&v, nullptr, &body});
    for (const outline_function& f : body.functions)
        if (seen.insert(f.name).second)
            names.push_back({nullptr, &f, &body});
}

std::vector<outline_match> visible_names(const outline& o, const std::string& file, int line)
{
    std::set<std::string> seen;
    std::vector<outline_match> names;
    std::vector<const outline_function*> chain = bodies_around(o, file, line);
    // Innermost first: if a helper and the shader around it both declare x, the helper's x enters
    // SEEN and the shader's is left out.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        collect(**it, seen, names);
    for (const outline_variable& v : o.variables)
        if (seen.insert(v.name).second)
            names.push_back({&v, nullptr, nullptr});
    for (const outline_function& f : o.functions)
        if (seen.insert(f.name).second)
            names.push_back({nullptr, &f, nullptr});
    // Names of other bodies: an extern declaration can reach the shader's variables, and a
    // completion list that leaves them out would hide names the author can use.
    if (o.has_shader)
        collect(o.shader, seen, names);
    // Bodies already collected through the chain add nothing the second time, since their names
    // are in SEEN.
    for (const outline_function& f : o.functions)
        collect(f, seen, names);
    return names;
}
