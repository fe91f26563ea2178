// What the server knows of the language without compiling: the keywords, the built-in functions
// with their forms and the built-in variables with their types, for hover and completion.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct builtin_function {
    const char* name;                // the keyword that calls it
    std::vector<const char*> forms;  // one signature per accepted form, result type first
    std::vector<const char*> docs;   // lines of the language reference on what it computes
};

struct builtin_variable {
    const char* name;  // the name every shader body sees
    const char* type;  // its declared type
    const char* role;  // its role, as the language reference gives it
};

// Every built-in function and statement that takes arguments, in alphabetical order.
const std::vector<builtin_function>& builtin_functions();
// The variables the ray tracer provides.
const std::vector<builtin_variable>& builtin_variables();
// The keywords that are neither built-in calls nor constants, offered in completion.
const std::vector<const char*>& plain_keywords();

const builtin_function* find_builtin_function(const std::string& name);
const builtin_variable* find_builtin_variable(const std::string& name);

// A built-in that every use refuses ("Du not implemented"): completion leaves it out.
bool never_compiles(const builtin_function& f);

// The arguments of FORM ("float pow(float x, float y)"), each as [first, last) byte offsets in
// it; "..." counts as one.
std::vector<std::pair<size_t, size_t>> form_arguments(const std::string& form);

// The call as a snippet with one tab stop per argument of the first form: "pow(${1:x}, ${2:y})".
std::string call_snippet(const builtin_function& f);
