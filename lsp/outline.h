// The declarations of a file as the compiler's outline gives them (KELVAC_DIAGNOSTICS=outline):
// the shader, the helper functions with their nested ones, and the variables, each with the
// position of its name. The server answers symbols, hover and definition from it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

struct outline_variable {
    std::string name;
    std::string type;
    bool is_array = false;   // declared with a dimension
    int dimension = 0;       // the dimension, -1 for an open array "[]"
    bool output = false;     // declared output
    bool is_extern = false;  // declared extern
    bool has_default = false;
    std::string default_text;  // the initial value or parameter default as written
    std::string file;          // the file the compiler names for the declaration
    int line = 0;              // the name's first byte, lines and byte columns from 1
    int column = 0;
};

struct outline_function {
    std::string name;
    std::string type;  // the result type, or "surface" / "iso_function" for the shader
    bool shader = false;
    std::string file;
    int line = 0;  // the name's first byte
    int column = 0;
    int end_line = 0;  // the line of the closing brace
    std::vector<outline_variable> parameters;
    std::vector<outline_variable> variables;  // locals of the body and of its blocks
    std::vector<outline_function> functions;  // helper functions defined inside the body
};

// A #define line of a file the preprocessor read.
struct outline_define {
    std::string name;
    bool function_like = false;
    std::string parameters;  // "(a, b)" for a function-like macro
    std::string value;       // the replacement text, continuation lines joined
    std::string file;
    int line = 0;  // the name's first byte
    int column = 0;
};

// An #include line that the preprocessor followed.
struct outline_include {
    std::string name;  // the header as written between the quotes or angle brackets
    std::string path;  // the file it read
    std::string file;  // the file holding the line
    int line = 0;
    int column = 0;      // the opening quote or bracket
    int end_column = 0;  // just past the closing one
};

struct outline {
    bool has_shader = false;
    outline_function shader;
    std::vector<outline_function> functions;  // top-level helper functions
    std::vector<outline_variable> variables;  // declarations outside any function
    std::vector<outline_define> defines;      // present after a preprocessor ran
    std::vector<outline_include> includes;
};

// A member of a compiler line, empty or 0 when it is missing or of another type: the server
// reads the compiler's output without trusting its shape.
std::string text_member(const nlohmann::json& object, const char* key);
int number_member(const nlohmann::json& object, const char* key);
// The "file", "line" and "column" members of OBJECT.
void position_members(const nlohmann::json& object, std::string& file, int& line, int& column);

// Reads the value of the "outline" key; false when it does not have the agreed shape. Members of
// the wrong type are read as absent, so that one odd entry does not lose the whole outline.
bool read_outline(const nlohmann::json& value, outline& out);

// Whether LINE of the compiler's output is the outline's: the compiler writes it as an object whose
// first key is "outline".
bool is_outline_line(const std::string& line);
// Reads such a line; false when it is not JSON of the agreed shape.
bool read_outline_line(const std::string& line, outline& out);

// The declaration as the author would write it: "output float v[4]", "float k = 0.5",
// "color lit(color light; vector dir)", "surface plastic(float Ka = 1; color c = 1)".
std::string declaration(const outline_variable& v);
std::string declaration(const outline_function& f);

// What a name at a place of the file refers to: a variable or a function, and the function or
// shader that declares it (null for the top level).
struct outline_match {
    const outline_variable* variable = nullptr;
    const outline_function* function = nullptr;
    const outline_function* owner = nullptr;
};

// Finds the declaration NAME refers to at LINE and COLUMN (from 1) of FILE: the innermost body
// around the place that declares it, preferring the newest declaration before the place, then
// the enclosing bodies and the top level, and last any declaration of the name in the file.
outline_match find_declaration(const outline& o, const std::string& file, int line, int column,
                               const std::string& name);
// The same without the last resort: only a declaration visible at the place.
outline_match find_visible_declaration(const outline& o, const std::string& file, int line, int column,
                                       const std::string& name);
// What an extern declaration of NAME in INSIDE reaches: the declaration visible where INSIDE is
// defined, in the bodies around it; empty for a built-in variable.
outline_match find_outer_declaration(const outline& o, const outline_function& inside,
                                     const std::string& name);
// The bodies around LINE of FILE, outermost first.
std::vector<const outline_function*> bodies_at(const outline& o, const std::string& file, int line);
// The function whose body is innermost around LINE of FILE, null at the top level.
const outline_function* function_at(const outline& o, const std::string& file, int line);

// Every variable and function of the outline once by name, the ones visible at the place first.
std::vector<outline_match> visible_names(const outline& o, const std::string& file, int line);
