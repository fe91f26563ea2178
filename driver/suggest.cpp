// "did you mean" for a name the compiler does not know: the closest visible variable, or the
// closest helper function or built-in function, within a few edits of it.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "shdrglob.h"
#include "suggest.h"

namespace {

// The built-in functions a call can name and that compile.
const char* const builtin_functions[] = {
    "abs",        "acos",     "ambient",     "asin",       "atan",       "ceil",        "cellnoise",
    "clamp",      "comp",     "cos",         "ctransform", "degrees",    "depth",       "diffuse",
    "distance",   "exp",      "faceforward", "floor",      "fresnel",    "inversesqrt", "length",
    "log",        "max",      "min",         "mix",        "mod",        "noise",       "normalize",
    "ntransform", "phong",    "pnoise",      "pow",        "printf",     "ptlined",     "radians",
    "random",     "reflect",  "refract",     "rotate",     "round",      "setcomp",     "setxcomp",
    "setycomp",   "setzcomp", "sign",        "sin",        "smoothstep", "specular",    "specularbrdf",
    "spline",     "sqr",      "sqrt",        "step",       "tan",        "trace",       "transform",
    "vtransform", "xcomp",    "ycomp",       "zcomp",
};

// Edits (insert, delete, replace, swap two neighbours) that turn A into B.
std::size_t edit_distance(const std::string& a, const std::string& b)
{
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); i++)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); j++)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); i++) {
        for (std::size_t j = 1; j <= b.size(); j++) {
            std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The first candidate at the smallest distance, if it is small for a name of this length: one
// edit up to four letters, two up to eight, three beyond.
struct closest {
    const std::string& name;
    std::size_t limit;
    std::size_t best;
    std::string found;

    explicit closest(const std::string& n)
        : name(n),
          limit(n.size() <= 1   ? 0
                : n.size() <= 4 ? 1
                : n.size() <= 8 ? 2
                                : 3),
          best(limit + 1)
    {
    }
    void consider(const char* candidate)
    {
        if (name == candidate)
            return;
        std::size_t d = edit_distance(name, candidate);
        if (d < best) {
            best = d;
            found = candidate;
        }
    }
};

}  // namespace

std::string closest_variable(const std::string& name)
{
    closest c(name);
    for (int i = active_count; i >= 0; i--)
        c.consider(active_sym_stack[i]->name);
    return c.found;
}

std::string closest_function(const std::string& name)
{
    closest c(name);
    for (func_tree* f = first_function; f != nullptr; f = f->next)
        c.consider(f->name);
    for (const char* builtin : builtin_functions)
        c.consider(builtin);
    return c.found;
}
