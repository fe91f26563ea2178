// The built-in functions, statements and variables as the language reference describes them. The
// forms are written with "triple" for color, point, normal or vector, "geometric" for point, normal
// or vector, T for one triple type throughout a form, and "context" for the type the surroundings
// give (a declaration, assignment, cast or return). Each line under `docs` is a line or sentence of
// docs/language.md, so that a test can tell when the reference changes under it.
#include "builtins.h"

#include <algorithm>

// Answers lookups about the shader language from three constant tables (call forms with reference
// text, variables with types, keywords), without running the compiler. The accessors hand out
// whole tables, the two finders search one table by exact name, and the snippet builder turns an
// entry's first form into an editor template. A typical path is a name found in the function
// table, then its entry passed to the snippet builder. Nothing is modified after start-up, so the
// calls need no order among themselves and pointers to entries stay valid while the program runs.
static const std::vector<builtin_function> functions = {
    {"Deriv",
     {"Deriv(x, y)"},
     {R"(| `Du(x)`, `Dv(x)`, `Deriv(x, y)` | "Du not implemented", "Dv not implemented", "Deriv not implemented" |)"}},
    {"Du",
     {"Du(x)"},
     {R"(| `Du(x)`, `Dv(x)`, `Deriv(x, y)` | "Du not implemented", "Dv not implemented", "Deriv not implemented" |)"}},
    {"Dv",
     {"Dv(x)"},
     {R"(| `Du(x)`, `Dv(x)`, `Deriv(x, y)` | "Du not implemented", "Dv not implemented", "Deriv not implemented" |)"}},
    {"abs", {"float abs(float x)"}, {"| `abs(x)`, `sign(x)` | absolute value, sign |"}},
    {"acos", {"float acos(float x)"}, {"| `asin(x)`, `acos(x)`, `atan(x)` | their inverses |"}},
    {"ambient", {"color ambient()"}, {"| `ambient()` | none |", "All results are colours."}},
    {"area",
     {"area(p)"},
     {R"(| `area(p)`, `calculatenormal(p)` | "area not implemented", "calculatenormal not implemented" |)"}},
    {"asin", {"float asin(float x)"}, {"| `asin(x)`, `acos(x)`, `atan(x)` | their inverses |"}},
    {"atan",
     {"float atan(float x)", "float atan(float y, float x)"},
     {"| `asin(x)`, `acos(x)`, `atan(x)` | their inverses |", "| `atan(y, x)` | the angle of (x, y) |"}},
    {"atmosphere",
     {"atmosphere(string name, var)"},
     {R"(| `atmosphere("name", var)`, `displacement("name", var)`, `surface("name", var)` | "atmosphere not implemented", ... |)"}},
    {"calculatenormal",
     {"calculatenormal(p)"},
     {R"(| `area(p)`, `calculatenormal(p)` | "area not implemented", "calculatenormal not implemented" |)"}},
    {"ceil",
     {"float ceil(float x)"},
     {"| `floor(x)`, `ceil(x)`, `round(x)` | rounding down, up, to the nearest |"}},
    {"cellnoise",
     {"context cellnoise(float|triple p)", "context cellnoise(float|triple p, float q)"},
     {"| `noise(p)`, `cellnoise(p)` | p a float or a triple | context type |",
      "| `noise(p, q)`, `cellnoise(p, q)` | p a float or a triple, q a float | context type |"}},
    {"clamp",
     {"float clamp(float x, float lo, float hi)", "T clamp(T x, T lo, T hi)"},
     {"| `clamp(x, lo, hi)` | three of one type, float or a triple | that type |"}},
    {"comp",
     {"float comp(color c, float i)"},
     {"| `comp(c, i)` | a colour and a float index 0, 1 or 2 | float |"}},
    {"cos", {"float cos(float x)"}, {"| `sin(x)`, `cos(x)`, `tan(x)` | sine, cosine, tangent (radians) |"}},
    {"ctransform",
     {"color ctransform(string to, color c)", "color ctransform(string from, string to, color c)"},
     {"| `ctransform(to, c)`, `ctransform(from, to, c)` | colour spaces, and a colour | color |"}},
    {"degrees", {"float degrees(float rad)"}, {"| `radians(deg)`, `degrees(rad)` | angle conversions |"}},
    {"depth",
     {"float depth(geometric p)"},
     {R"(| `depth(p)` | geometric (" Illegal argument for 'depth'", with a leading blank) | float |)"}},
    {"diffuse", {"color diffuse(geometric N)"}, {"| `diffuse(N)` | geometric |", "All results are colours."}},
    {"displacement",
     {"displacement(string name, var)"},
     {R"(| `atmosphere("name", var)`, `displacement("name", var)`, `surface("name", var)` | "atmosphere not implemented", ... |)"}},
    {"distance",
     {"float distance(geometric a, geometric b)"},
     {R"(| `distance(a, b)` | two geometric (warning "Different types in distance function" when their types differ) | float |)"}},
    {"exp", {"float exp(float x)"}, {"| `pow(x, y)`, `exp(x)` | x to the power y, e to the power x |"}},
    {"faceforward",
     {"G faceforward(G N, geometric I)", "G faceforward(G N, geometric I, geometric Nref)"},
     {"| `faceforward(N, I)` | two geometric; the third operand is the variable `Ng` | type of `N` |",
      "| `faceforward(N, I, Nref)` | three geometric | type of `N` |"}},
    {"floor",
     {"float floor(float x)"},
     {"| `floor(x)`, `ceil(x)`, `round(x)` | rounding down, up, to the nearest |"}},
    {"fresnel",
     {"fresnel(geometric I, geometric N, float eta, float Kr, float Kt)",
      "fresnel(geometric I, geometric N, float eta, float Kr, float Kt, geometric R, geometric T)"},
     {"`fresnel` computes the reflection and transmission coefficients of a surface and stores them in the "
      "float variables `Kr` and `Kt`; the long form also stores the reflected and transmitted directions in "
      "`R` and `T`."}},
    {"illuminance",
     {"illuminance(geometric position) statement",
      "illuminance(geometric position, geometric axis, float angle) statement"},
     {"The ray tracer runs the statement, usually a block, once for each light it selects for the position; "
      "in the three-argument form it is also given an axis and an angle (conventionally a cone of lights "
      "around the axis)."}},
    {"inversesqrt",
     {"float inversesqrt(float x)"},
     {"| `sqrt(x)`, `inversesqrt(x)`, `sqr(x)` | square root, 1 / square root, square |"}},
    {"length", {"float length(geometric v)"}, {"| `length(v)` | geometric | float |"}},
    {"lightsource",
     {"lightsource(string name, var)"},
     {R"(| `lightsource("name", var)` | as a statement: compiles to nothing, warning "lightsource not implemented"; as a value: "lightsource can not be used as a value" |)"}},
    {"log",
     {"float log(float x)", "float log(float x, float base)"},
     {"| `log(x)`, `log(x, base)` | natural logarithm, logarithm to a base |"}},
    {"max",
     {"float max(float a, float b, ...)", "T max(T a, float|T b, ...)"},
     {"| `min(a, b, ...)`, `max(a, b, ...)` | two or more; all floats, or a triple first and then floats "
      "(promoted) or triples | the first argument's type |"}},
    {"min",
     {"float min(float a, float b, ...)", "T min(T a, float|T b, ...)"},
     {"| `min(a, b, ...)`, `max(a, b, ...)` | two or more; all floats, or a triple first and then floats "
      "(promoted) or triples | the first argument's type |"}},
    {"mix",
     {"float mix(float a, float b, float t)", "T mix(T a, float|T b, float t)"},
     {"| `mix(a, b, t)` | `a` and `b` floats, or `a` a triple and `b` a float (promoted) or triple; `t` a "
      "float | the first argument's type |"}},
    {"mod", {"float mod(float a, float b)"}, {"| `mod(a, b)` | remainder of a / b |"}},
    {"noise",
     {"context noise(float|triple p)", "context noise(float|triple p, float q)"},
     {"| `noise(p)`, `cellnoise(p)` | p a float or a triple | context type |",
      "| `noise(p, q)`, `cellnoise(p, q)` | p a float or a triple, q a float | context type |"}},
    {"normalize",
     {"point normalize(geometric v)"},
     {"| `normalize(v)` | geometric | **point**, whatever `v` is |"}},
    {"ntransform",
     {"normal ntransform(string to, normal n)", "normal ntransform(string from, string to, normal n)"},
     {"| `ntransform(to, n)`, `ntransform(from, to, n)` | spaces, and a normal | type of n |"}},
    {"phong",
     {"color phong(geometric N, geometric V, float size)"},
     {"| `phong(N, V, size)` | two geometric, a float |", "All results are colours."}},
    {"pnoise",
     {"context pnoise(float p, float period)", "context pnoise(triple p, float|triple period)",
      "context pnoise(float p, float q, float pperiod, float qperiod)",
      "context pnoise(triple p, float q, float|triple pperiod, float qperiod)"},
     {"| `pnoise(p, period)` | p a float with a float period; or p a triple with a float (promoted) or "
      "triple "
      "period | context type |",
      "| `pnoise(p, q, pperiod, qperiod)` | p a float with three floats; or p a triple, q and qperiod "
      "floats, "
      "pperiod a float (promoted) or a triple | context type |"}},
    {"pow",
     {"float pow(float x, float y)"},
     {"| `pow(x, y)`, `exp(x)` | x to the power y, e to the power x |"}},
    {"printf",
     {"printf(string format, ...)"},
     {"The format is a string constant or a string variable or parameter; any other first argument is "
      "refused with \"printf requires string constant\"."}},
    {"ptlined",
     {"float ptlined(geometric a, geometric b, geometric p)"},
     {R"(| `ptlined(a, b, p)` | three geometric ("Illegal type(s) for 'ptlined'") | float: the distance of p from the segment a-b |)"}},
    {"radians", {"float radians(float deg)"}, {"| `radians(deg)`, `degrees(rad)` | angle conversions |"}},
    {"random", {"context random()"}, {"| `random()` | none | context type |"}},
    {"reflect", {"G reflect(G I, geometric N)"}, {"| `reflect(I, N)` | two geometric | type of `I` |"}},
    {"refract",
     {"point refract(geometric I, geometric N, float eta)"},
     {"| `refract(I, N, eta)` | two geometric and a float | **point** |"}},
    {"rotate",
     {"point rotate(geometric p, float angle, geometric a, geometric b)"},
     {R"(| `rotate(p, angle, a, b)` | angle a float ("Wrong angle parameter in 'rotate'", checked first), the others geometric ("Wrong point type in 'rotate'") | **point**: p rotated by angle about the axis through a and b |)"}},
    {"round",
     {"float round(float x)"},
     {"| `floor(x)`, `ceil(x)`, `round(x)` | rounding down, up, to the nearest |"}},
    {"setcomp",
     {"setcomp(triple t, float index, float x)"},
     {"`setcomp` sets component `index` (0, 1 or 2) of any triple variable, colours included"}},
    {"setxcomp",
     {"setxcomp(geometric v, float x)"},
     {"`setxcomp`, `setycomp` and `setzcomp` set one component of a point, normal or vector variable (or "
      "array element) to the float `x`"}},
    {"setycomp",
     {"setycomp(geometric v, float x)"},
     {"`setxcomp`, `setycomp` and `setzcomp` set one component of a point, normal or vector variable (or "
      "array element) to the float `x`"}},
    {"setzcomp",
     {"setzcomp(geometric v, float x)"},
     {"`setxcomp`, `setycomp` and `setzcomp` set one component of a point, normal or vector variable (or "
      "array element) to the float `x`"}},
    {"sign", {"float sign(float x)"}, {"| `abs(x)`, `sign(x)` | absolute value, sign |"}},
    {"sin", {"float sin(float x)"}, {"| `sin(x)`, `cos(x)`, `tan(x)` | sine, cosine, tangent (radians) |"}},
    {"smoothstep",
     {"float smoothstep(float e0, float e1, float x)"},
     {R"(| `smoothstep(e0, e1, x)` | a smooth step from 0 at e0 to 1 at e1 ("Illegal type for 'smoothstep'") |)"}},
    {"specular",
     {"color specular(geometric N, geometric V, float roughness)"},
     {"| `specular(N, V, roughness)` | two geometric, a float |", "All results are colours."}},
    {"specularbrdf",
     {"color specularbrdf(geometric L, geometric N, geometric V, float roughness)"},
     {"| `specularbrdf(L, N, V, roughness)` | three geometric, a float |", "All results are colours."}},
    {"spline",
     {"T spline(float x, T p1, T p2, T p3, T p4, ...)",
      "T spline(string basis, float x, T p1, T p2, T p3, T p4, ...)", "T spline(float x, T array[])"},
     {"Without a basis, the basis is catmull-rom and `x` must be a float"}},
    {"sqr",
     {"float sqr(float x)"},
     {"| `sqrt(x)`, `inversesqrt(x)`, `sqr(x)` | square root, 1 / square root, square |"}},
    {"sqrt",
     {"float sqrt(float x)"},
     {"| `sqrt(x)`, `inversesqrt(x)`, `sqr(x)` | square root, 1 / square root, square |"}},
    {"step", {"float step(float edge, float x)"}, {"| `step(edge, x)` | 0 below the edge, 1 from it on |"}},
    {"tan", {"float tan(float x)"}, {"| `sin(x)`, `cos(x)`, `tan(x)` | sine, cosine, tangent (radians) |"}},
    {"trace",
     {"color trace(geometric P, geometric R)"},
     {"| `trace(P, R)` | two geometric |", "All results are colours."}},
    {"transform",
     {"point transform(string to, point p)", "point transform(string from, string to, point p)"},
     {"| `transform(to, p)`, `transform(from, to, p)` | spaces, and a point | type of p |"}},
    {"vtransform",
     {"vector vtransform(string to, vector v)", "vector vtransform(string from, string to, vector v)"},
     {"| `vtransform(to, v)`, `vtransform(from, to, v)` | spaces, and a vector | type of v |"}},
    {"xcomp",
     {"float xcomp(geometric v)"},
     {"| `xcomp(v)`, `ycomp(v)`, `zcomp(v)` | a geometric triple (not a colour) | float |"}},
    {"ycomp",
     {"float ycomp(geometric v)"},
     {"| `xcomp(v)`, `ycomp(v)`, `zcomp(v)` | a geometric triple (not a colour) | float |"}},
    {"zcomp",
     {"float zcomp(geometric v)"},
     {"| `xcomp(v)`, `ycomp(v)`, `zcomp(v)` | a geometric triple (not a colour) | float |"}},
};

// Twenty entries, the same number as NUM_BUILTINS. Twelve are triples and eight are floats, so at
// three slots a triple they take 12 * 3 + 8 = 44 slots, which agrees with offsets 0 to 43 in
// shlimits.h. The order here is by name, capitals first, and says nothing about storage offsets.
// Paired variables such as `du` and `dv` repeat one role text, so each can be shown alone.
static const std::vector<builtin_variable> variables = {
    {"As", "color", "a colour provided by the ray tracer"},
    {"Ci", "color", "colour the shader computes"},
    {"Cl", "color", "light colour, only inside `illuminance`"},
    {"Cs", "color", "surface colour"},
    {"E", "point", "position of the eye"},
    {"I", "vector", "direction of the incoming ray"},
    {"L", "vector", "light direction, only inside `illuminance`"},
    {"N", "normal", "shading normal"},
    {"Ng", "normal", "geometric normal"},
    {"Oi", "color", "opacity the shader computes"},
    {"Os", "color", "surface opacity"},
    {"P", "point", "the point being shaded"},
    {"du", "float", "changes of u and v"},
    {"dv", "float", "changes of u and v"},
    {"iso_val", "float", "the value of an `iso_function` shader, set by its `return`"},
    {"s", "float", "texture coordinates"},
    {"t", "float", "texture coordinates"},
    {"time", "float", "time"},
    {"u", "float", "surface parameters"},
    {"v", "float", "surface parameters"},
};

// `do` is reserved but starts no statement, so completion does not offer it.
static const std::vector<const char*> keywords = {
    "PI",     "break",   "color",        "continue", "else",   "extern", "float",
    "for",    "if",      "iso_function", "normal",   "output", "point",  "return",
    "string", "surface", "uniform",      "varying",  "vector", "void",   "while",
};

// The result refers to the table itself, so nothing is copied and the caller must not free
// anything. A new entry needs at least one form, because call_snippet reads the first without
// checking. In `docs`, neighbouring literals with no comma between them join into one line, as in
// the entry for `max`; adding a comma there would split the line in two. A raw literal ends at the
// first parenthesis followed directly by a double quote, so a line containing that pair needs
// another delimiter.
const std::vector<builtin_function>& builtin_functions()
{
    // The vectors are filled during this file's static initialization. A static initializer in
    // another source file could run earlier and must not call this accessor or the others.
    return functions;
}

// Gives the whole table in name order, for a caller that lists the variables;
// find_builtin_variable serves the case of a single name.
const std::vector<builtin_variable>& builtin_variables()
{
    return variables;
}

// No name here appears in the function or variable tables, so a list joined from all three has no
// duplicates. Keep that true when adding a word. `surface` stands here only, so
// find_builtin_function returns null for it although the reference text of `atmosphere` mentions a
// call of that name.
const std::vector<const char*>& plain_keywords()
{
    return keywords;
}

// Returns a pointer into the static table, which the caller must not delete, or null when the name
// is not a built-in call. Case matters: "Du" is found, "du" is not, because that is a variable.
// Keywords such as "while" give null as well.
const builtin_function* find_builtin_function(const std::string& name)
{
    // A linear scan, so correctness does not depend on the table being sorted. Comparing a
    // std::string with a char pointer compares the text, not the addresses. Names are unique, so
    // the first match is the only one; a second entry with the same name would never be reached.
    for (const builtin_function& f : functions)
        if (name == f.name)
            return &f;
    // Reached for an empty name too, since no entry has one. Callers must test for null before
    // using the result.
    return nullptr;
}

// Works like find_builtin_function on the other table, with the same null result and lifetime.
// Exact case separates the variable `du` from the function `Du`, and `N` from an unknown `n`.
const builtin_variable* find_builtin_variable(const std::string& name)
{
    for (const builtin_variable& v : variables)
        if (name == v.name)
            return &v;
    return nullptr;
}

// Uses only the first form, so `atan` gets one argument although it also accepts two. The name
// comes from the entry, while the form supplies just the text between its parentheses; a result
// type before them and a word after them are dropped. For example, "illuminance(geometric
// position) statement" becomes "illuminance(${1:position})".
std::string call_snippet(const builtin_function& f)
{
    // Calling front() on an empty vector is undefined behaviour, so an entry passed in must have
    // at least one form. The string is a copy, which leaves the table untouched.
    std::string form = f.forms.front();
    size_t open = form.find('(');
    size_t close = form.rfind(')');
    std::string snippet = std::string(f.name) + "(";
    // A form without a usable pair of parentheses yields an empty call, the name and "()". The
    // order test also protects the length computed below: with `close` before `open`, the unsigned
    // subtraction would wrap to a huge value.
    if (open == std::string::npos || close == std::string::npos || close < open)
        return snippet + ")";
    // Takes the text strictly between the parentheses. In "float pow(float x, float y)" they stand
    // at 9 and 26, so 16 characters from position 10 are taken: "float x, float y". For "color
    // ambient()" the length is 0, the loop never runs and the result is "ambient()".
    std::string args = form.substr(open + 1, close - open - 1);
    // Counts the placeholders written so far, not the arguments read, so a skipped argument leaves
    // no gap in the numbering.
    int stop = 0;
    size_t start = 0;
    // `start` is the offset of the next unread argument and reaches args.size() after the last
    // one, which ends the loop.
    while (start < args.size()) {
        // The separator is a comma and a blank together. Forms must be written that way, since a
        // comma without a blank would leave two arguments joined in one placeholder.
        size_t comma = args.find(", ", start);
        std::string arg = args.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Moves on before the "..." test, because its `continue` would otherwise read the same
        // argument forever. In "float x, float lo, float hi" the first comma is at 7, so the next
        // argument starts at 9; the second is at 17, giving 19.
        start = comma == std::string::npos ? args.size() : comma + 2;
        if (arg == "...")
            continue;
        // The placeholder is the argument's name, the last word of "float|triple p" or "T array[]".
        size_t blank = arg.rfind(' ');
        // An argument without a type, such as `var` in "string name, var", has no blank and is
        // used whole.
        std::string name = blank == std::string::npos ? arg : arg.substr(blank + 1);
        // The length test comes first because most names are short: for "x", size() - 2 would wrap
        // around and compare would throw std::out_of_range. It also leaves a bare "[]" alone, so
        // the placeholder is not emptied.
        if (name.size() > 2 && name.compare(name.size() - 2, 2, "[]") == 0)
            name.resize(name.size() - 2);
        // The separator goes before every placeholder but the first. A dropped "..." therefore
        // leaves no trailing comma: "float a, float b, ..." gives two placeholders and one
        // separator.
        snippet += stop > 0 ? ", " : "";
        stop++;
        // Numbering starts at 1 because snippet syntax reserves tab stop 0 for the final cursor
        // position. The name is inserted without escaping, so argument names in the forms must not
        // contain a dollar sign, a closing brace or a backslash.
        snippet += "${" + std::to_string(stop) + ":" + name + "}";
    }
    // For `clamp` the finished text is "clamp(${1:x}, ${2:lo}, ${3:hi})". No semicolon is added,
    // even for calls that are statements, such as `setcomp`.
    return snippet + ")";
}

bool never_compiles(const builtin_function& f)
{
    static const std::vector<std::string> refused = {
        "Du", "Dv", "Deriv", "area", "calculatenormal", "atmosphere", "displacement"};
    return std::find(refused.begin(), refused.end(), f.name) != refused.end();
}

std::vector<std::pair<size_t, size_t>> form_arguments(const std::string& form)
{
    std::vector<std::pair<size_t, size_t>> list;
    size_t open = form.find('(');
    size_t close = form.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close <= open + 1)
        return list;
    size_t start = open + 1;
    while (start < close) {
        size_t comma = form.find(", ", start);
        size_t end = comma == std::string::npos || comma > close ? close : comma;
        list.push_back({start, end});
        start = end + 2;
    }
    return list;
}
