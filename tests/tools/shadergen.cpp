// shadergen SEED [SIZE]: writes one random shader that kelvac must compile with exit status 0,
// for the fuzzer's seed corpus and the generated-shader test; the same arguments give the same
// text. It keeps its own model of what the compiler tracks while parsing (the names each context
// sees, the context type of typed built-ins and triple constructors, open loops, the illuminance
// flag, helper functions) and an upper bound of the bytes each construct adds to the code buffer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

enum Type { FLOAT, COLOR, POINT, NORMAL, VECTOR, STRING, VOIDT, UNKNOWN };
const char* const type_names[] = {"float", "color", "point", "normal", "vector", "string", "void", "?"};

bool is_geom(Type t)
{
    return t == POINT || t == NORMAL || t == VECTOR;
}

bool is_triple(Type t)
{
    return t == COLOR || is_geom(t);
}

// How tightly an expression's outermost operator binds, loosest first. An operand that binds
// more loosely than its place in the grammar allows is written in parentheses.
enum Level { ASSIGN, CONDITIONAL, ADDITIVE, CROSS, MULTIPLICATIVE, DOT, UNARY };

// The same for conditions: '||', '&&', then a relation (or '!' and a parenthesised condition).
enum CondLevel { OR_LEVEL, AND_LEVEL, REL_LEVEL };

// Code that one statement may add beyond the calls it makes: the budget keeps this much free.
constexpr int SLACK = 1000;
// The code buffer holds 16384 bytes; the estimate is an upper bound, so this leaves a margin.
constexpr int MAX_BUDGET = 14500;

struct Rng {
    uint64_t state;
};

uint64_t next(Rng& r)
{
    r.state ^= r.state >> 12;
    r.state ^= r.state << 25;
    r.state ^= r.state >> 27;
    return r.state * 2685821657736338717ULL;
}

int below(Rng& r, int n)
{
    return n <= 1 ? 0 : static_cast<int>(next(r) % static_cast<uint64_t>(n));
}

bool chance(Rng& r, int percent)
{
    return below(r, 100) < percent;
}

template <class T, size_t N>
const T& pick(Rng& r, const T (&choices)[N])
{
    return choices[below(r, N)];
}

struct Param {
    std::string name;
    Type type;
    int dim;  // 1 for a scalar, the declared dimension of an array, -1 for []
    bool output;
    int refs;  // instructions naming it in one copy of the body and of the return expression
    int need;  // elements a [] parameter must have: constant indexes and splines use them
};

struct Func {
    std::string name;
    Type type;
    std::vector<Param> params;
    bool done = false;  // its closing brace is written, so calls may name it
    bool has_return = false;
    int body = 0;             // bytes of one inlined copy of the body
    int ret = 0;              // bytes of the return expression's code
    std::set<int> ret_calls;  // functions its return expression calls, directly or through theirs
    bool elem_ok = true;      // refs is exact: no nested function reads the parameters
};

// One entry of the compiler's active symbol stack.
struct Var {
    std::string name;
    Type type;
    int dim;  // 1 for a scalar, the dimension of an array, -1 for an open array parameter
    bool output;
    bool illum;           // Cl and L, usable only while an illuminance body is parsed
    int owner;            // function whose parameter this is, -1 for every other variable
    int param;            // its index in that function's parameters
    bool hidden = false;  // a newer entry has the same name, so the name no longer finds this one
};

struct Expr {
    std::string text;
    Type type = FLOAT;
    int level = UNARY;
    int size = 0;               // bytes of its code
    bool ref = false;           // names storage (a variable or an element): passed by reference
    bool constant = false;      // a number constant leaf
    int index_size = -1;        // a reference through an index computed at run time: its code's bytes
    bool index_params = false;  // that index reads parameters of the function being written
    int param = -1;             // a plain reference to this parameter of the function being written
};

struct Gen {
    Rng rng;
    int size;       // the SIZE argument
    int max_depth;  // of expressions
    std::string out;
    int indent = 0;
    std::vector<Var> vars;  // the active symbol stack as the compiler has it
    std::vector<Func> funcs;
    std::vector<int> callable;  // functions that calls may name here, cut back with scopes
    int cur_func = -1;          // the helper function whose body is being written
    size_t context_start = 0;   // its context's first entry in vars
    size_t block_start = 0;     // the current block's first entry in vars
    Type ctx = UNKNOWN;         // the compiler's context type (cur_type)
    bool in_illum = false;      // the compiler's illuminance flag
    int loops = 0;  // loops a break may leave: this body's (in a function, since the last illuminance)
    bool iso = false;
    int no_assign = 0;                // > 0: no assignment inside expressions (bare triples, initial values)
    std::vector<int> banned;          // functions whose arguments are being written
    std::set<int>* record = nullptr;  // collects the calls of the return expression being written
    int total = 0;                    // upper bound of the code buffer's bytes so far
    int reserve = 0;                  // bytes of calls in expressions not counted in total yet
    int budget = 0;
    int names = 0;
    int param_reads = 0;  // references to the current function's parameters so far
    int nested = 0;       // helper function definitions open around the current point
};

// Scopes: the compiler cuts its active stack back at the end of a block or context; calls of
// functions defined in a block are kept inside it too.
struct Mark {
    size_t vars;
    size_t callable;
};

Mark mark(const Gen& g)
{
    return {g.vars.size(), g.callable.size()};
}

// A name finds the newest entry that has it.
void rehide(Gen& g)
{
    std::set<std::string> seen;
    for (size_t i = g.vars.size(); i-- > 0;)
        g.vars[i].hidden = !seen.insert(g.vars[i].name).second;
}

void cut(Gen& g, Mark m)
{
    g.vars.resize(m.vars);
    g.callable.resize(m.callable);
    rehide(g);
}

// Counts bytes written to the code buffer; those of the current function's body are also in
// every inlined copy of it.
void spend(Gen& g, int bytes, bool copied = true)
{
    g.total += bytes;
    g.reserve = 0;
    if (copied && g.cur_func >= 0)
        g.funcs[g.cur_func].body += bytes;
}

bool room(const Gen& g, int bytes)
{
    return g.total + g.reserve + bytes + SLACK <= g.budget;
}

void line(Gen& g, const std::string& text)
{
    g.out.append(4 * g.indent, ' ');
    g.out += text;
    g.out += '\n';
}

std::string new_name(Gen& g, const char* prefix)
{
    return prefix + std::to_string(++g.names);
}

const char* var_prefix(Type t, bool array)
{
    static const char* const scalars[] = {"f", "c", "p", "n", "w", "str"};
    static const char* const arrays[] = {"fa", "ca", "pa", "na", "wa", "sa"};
    return array ? arrays[t] : scalars[t];
}

Type random_triple(Gen& g)
{
    static const Type triples[] = {COLOR, POINT, NORMAL, VECTOR};
    return pick(g.rng, triples);
}

Type random_geom(Gen& g)
{
    static const Type geoms[] = {POINT, NORMAL, VECTOR};
    return pick(g.rng, geoms);
}

Type random_value_type(Gen& g)
{
    static const Type types[] = {FLOAT, FLOAT, FLOAT, COLOR, COLOR, POINT, NORMAL, VECTOR};
    return pick(g.rng, types);
}

// A value type for a target of type t that the assignment rule accepts.
Type compatible(Gen& g, Type t)
{
    if (t == COLOR)
        return chance(g.rng, 80) ? COLOR : FLOAT;
    if (is_geom(t)) {
        int k = below(g.rng, 100);
        return k < 60 ? t : k < 85 ? random_geom(g) : FLOAT;
    }
    return t;
}

// Variables.

bool usable(const Gen& g, size_t i)
{
    if (g.cur_func >= 0 && i < g.context_start)
        return false;  // inside a helper function only its own context and its externs are seen
    return !g.vars[i].hidden && (!g.vars[i].illum || g.in_illum);
}

bool writable(const Var& v)
{
    return v.owner < 0 || v.output;
}

bool is_array(const Var& v)
{
    return v.dim != 1;
}

template <class Pred>
int pick_var(Gen& g, Pred pred)
{
    int found = -1;
    int count = 0;
    for (size_t i = 0; i < g.vars.size(); i++)
        if (usable(g, i) && pred(g.vars[i]) && below(g.rng, ++count) == 0)
            found = static_cast<int>(i);
    return found;
}

template <class Pred>
bool has_var(const Gen& g, Pred pred)
{
    for (size_t i = 0; i < g.vars.size(); i++)
        if (usable(g, i) && pred(g.vars[i]))
            return true;
    return false;
}

bool has_string(const Gen& g)
{
    return has_var(g, [](const Var& v) { return v.type == STRING; });
}

void push_entry(Gen& g, const Var& v)
{
    for (Var& old : g.vars)
        if (old.name == v.name)
            old.hidden = true;
    g.vars.push_back(v);
}

void push_var(Gen& g, const std::string& name, Type t, int dim, bool output, int owner = -1, int param = -1)
{
    push_entry(g, Var{name, t, dim, output, false, owner, param});
}

// Now and then a declaration takes a name that is already visible, hiding it from then on:
// one of an outer block or context (a shadowed built-in included), or a parameter of the
// function, which the compiler lets a local of the body hide. A name declared in the same
// block would be a duplicate. Ng keeps its own, since faceforward pushes whatever Ng names.
std::string decl_name(Gen& g, Type t, bool array, size_t outer_end)
{
    int found = -1;
    int count = 0;
    if (chance(g.rng, 8))
        for (size_t i = 0; i < g.vars.size(); i++) {
            const Var& v = g.vars[i];
            bool outer = i < outer_end || (v.owner >= 0 && v.owner == g.cur_func);
            if (!v.hidden && outer && v.name != "Ng" && below(g.rng, ++count) == 0)
                found = static_cast<int>(i);
        }
    return found >= 0 ? g.vars[found].name : new_name(g, var_prefix(t, array));
}

// A reference to one of the current function's parameters counts for the cost of element
// arguments; one to an enclosing function's parameter (through extern) makes that count unknown.
void count_ref(Gen& g, const Var& v, int n)
{
    if (v.owner < 0)
        return;
    if (v.owner == g.cur_func) {
        g.funcs[v.owner].params[v.param].refs += n;
        g.param_reads += n;
    } else {
        g.funcs[v.owner].elem_ok = false;
    }
}

void need_elements(Gen& g, const Var& v, int n)
{
    if (v.owner >= 0 && v.dim < 0) {
        int& need = g.funcs[v.owner].params[v.param].need;
        if (need < n)
            need = n;
    }
}

Expr gen(Gen& g, Type t, int d);
Expr gen_cond(Gen& g, int d);

Expr number(Gen& g)
{
    static const char* const forms[] = {"0",     "1",  "2",    "3",   "0.5", "0.25",    "1.5",
                                        "2.5",   "10", "0.1",  ".75", "4.",  "1e-2",    "2E1",
                                        "0.333", "7",  "0.05", "100", "0.9", "1.25e+0", "6"};
    Expr e;
    e.text = pick(g.rng, forms);
    if (chance(g.rng, 12))
        e.text = "-" + e.text;  // folded into one constant
    e.size = 3;
    e.constant = true;
    return e;
}

// An index written as a constant: within the dimension where the compiler checks it.
std::string constant_index(Gen& g, const Var& v, int& k)
{
    k = below(g.rng, v.dim > 0 ? v.dim : 4);
    need_elements(g, v, k + 1);
    if (v.owner < 0 && chance(g.rng, 10))
        return std::to_string(k) + ".5";  // truncated to k
    return std::to_string(k);
}

// How an element's index is written: any float expression; a constant or a float variable that
// is no parameter, cheap to evaluate again at every use of an element argument; a constant.
enum Index { ANY_INDEX, SIMPLE_INDEX, CONSTANT_INDEX };

// A variable, or an element of an array.
Expr var_ref(Gen& g, int vi, int d, Index index = ANY_INDEX)
{
    const Var v = g.vars[vi];
    Expr e;
    e.type = v.type;
    e.ref = true;
    if (!is_array(v)) {
        e.text = v.name;
        e.size = 3;
        if (v.owner >= 0 && v.owner == g.cur_func)
            e.param = v.param;
        count_ref(g, v, 1);
        return e;
    }
    int index_var = -1;
    if (index == SIMPLE_INDEX && chance(g.rng, 50))
        index_var = pick_var(g, [](const Var& x) { return x.type == FLOAT && !is_array(x) && x.owner < 0; });
    if (index_var >= 0) {
        e.text = v.name + "[" + g.vars[index_var].name + "]";
        e.size = 7;
        e.index_size = 3;
    } else if (index != ANY_INDEX || d <= 0 || chance(g.rng, 55)) {
        int k;
        e.text = v.name + "[" + constant_index(g, v, k) + "]";
        if (v.owner >= 0) {  // a parameter's elements are always indexed at run time
            e.size = 7;
            e.index_size = 3;
        } else {
            e.size = 3;
        }
    } else {
        int before = g.param_reads;
        Expr ix = gen(g, FLOAT, d - 1);
        if (ix.constant) {  // a lone number would be a checked constant subscript
            int k;
            ix.text = constant_index(g, v, k);
        }
        e.text = v.name + "[" + ix.text + "]";
        e.size = ix.size + 4;
        e.index_size = ix.size;
        e.index_params = g.param_reads != before;
    }
    count_ref(g, v, 1);
    return e;
}

std::string at(const Expr& e, int level)
{
    return e.level >= level ? e.text : "(" + e.text + ")";
}

std::string at_cond(const Expr& c, int level)
{
    return c.level >= level ? c.text : "(" + c.text + ")";
}

Expr atom(Gen& g, Type t, int d);

Expr triple_ctor(Gen& g, Type t, int d)
{
    // A bare constructor takes the context type when it is reduced, so nothing in it may move
    // the context; the cast form sets the context itself and restores it afterwards.
    bool bare = g.ctx == t && chance(g.rng, 50);
    Type saved = g.ctx;
    if (bare)
        g.no_assign++;
    else
        g.ctx = t;
    Expr a = gen(g, FLOAT, d - 1);
    Expr b = gen(g, FLOAT, d - 1);
    Expr c = gen(g, FLOAT, d - 1);
    if (bare)
        g.no_assign--;
    else
        g.ctx = saved;
    Expr e;
    e.type = t;
    e.text = std::string(bare ? "" : std::string(type_names[t]) + " ") + "(" + a.text + ", " + b.text + ", " +
             c.text + ")";
    e.size = a.size + b.size + c.size;
    return e;
}

Expr atom(Gen& g, Type t, int d)
{
    int vi = chance(g.rng, 60) ? pick_var(g, [t](const Var& v) { return v.type == t; }) : -1;
    if (vi >= 0)
        return var_ref(g, vi, d);
    if (t == FLOAT) {
        if (chance(g.rng, 8)) {
            Expr e;
            e.text = "PI";
            e.size = 1;
            return e;
        }
        return number(g);
    }
    if (chance(g.rng, 55))
        return triple_ctor(g, t, d);
    Expr n = number(g);
    Expr e;
    e.type = t;
    e.text = std::string(type_names[t]) + " " + n.text;
    e.size = 4;
    return e;
}

Expr binary(const Expr& l, const char* op, const Expr& r, Type t, int level, int size)
{
    Expr e;
    e.type = t;
    e.level = level;
    e.text = at(l, level) + " " + op + " " + at(r, level + 1);
    e.size = size;
    return e;
}

Expr arith(Gen& g, Type t, int d)
{
    static const char* const ops[] = {"+", "-", "*", "/"};
    const char* op = pick(g.rng, ops);
    Type lt = t;
    Type rt = t;
    int k = below(g.rng, 100);
    if (t == COLOR) {
        if (k < 30)
            rt = FLOAT;
        else if (k < 50)
            lt = FLOAT;
    } else if (is_geom(t)) {
        if (k < 30)
            rt = random_geom(g);
        else if (k < 55)
            rt = FLOAT;
        else if (k < 75)
            lt = FLOAT;
    }
    Expr l = gen(g, lt, d - 1);
    Expr r = gen(g, rt, d - 1);
    int level = op[0] == '+' || op[0] == '-' ? ADDITIVE : MULTIPLICATIVE;
    return binary(l, op, r, t, level, l.size + r.size + 1 + (lt != rt && (lt == FLOAT || rt == FLOAT)));
}

Expr negate(Gen& g, Type t, int d)
{
    Expr n = gen(g, t, d - 1);
    Expr e;
    e.type = t;
    std::string operand = at(n, UNARY);
    e.text = (operand[0] == '-' ? "- " : "-") + operand;
    e.constant = n.constant;  // the compiler folds a negated constant into a new one
    e.size = n.constant ? 3 : n.size + 1;
    return e;
}

Expr dot(Gen& g, int d)
{
    bool colors = chance(g.rng, 25);
    Expr l = gen(g, colors ? COLOR : random_geom(g), d - 1);
    Expr r = gen(g, colors ? COLOR : random_geom(g), d - 1);
    return binary(l, ".", r, FLOAT, DOT, l.size + r.size + 1);
}

Expr cross(Gen& g, Type t, int d)
{
    Expr l = gen(g, t, d - 1);
    Expr r = gen(g, t == COLOR ? COLOR : random_geom(g), d - 1);
    return binary(l, "^", r, t, CROSS, l.size + r.size + 1);
}

const char* color_space(Gen& g)
{
    static const char* const spaces[] = {"\"rgb\"", "\"hsv\"", "\"hsl\"", "\"xyz\"",
                                         "\"XYZ\"", "\"xyY\"", "\"YIQ\""};
    return pick(g.rng, spaces);
}

const char* point_space(Gen& g)
{
    static const char* const spaces[] = {"\"raster\"", "\"screen\"", "\"camera\"",  "\"world\"",
                                         "\"object\"", "\"shader\"", "\"current\"", "\"NDC\""};
    return pick(g.rng, spaces);
}

Expr cast(Gen& g, Type t, int d)
{
    Type saved = g.ctx;
    g.ctx = t;  // the cast's marker sets the context before its operand is read
    Expr e;
    if (t == FLOAT) {
        Expr n = gen(g, FLOAT, d - 1);
        e = n;  // a float cast of a float is the operand itself
        e.text = "float " + at(n, UNARY);
        e.level = UNARY;
    } else {
        bool space = chance(g.rng, 35);
        std::string name = space ? (t == COLOR ? color_space(g) : point_space(g)) : "";
        Type from = chance(g.rng, 35) ? FLOAT : random_triple(g);
        Expr n = gen(g, from, d - 1);
        if (from != FLOAT && !space)
            e = n;  // relabelled: still the operand's own tree
        e.type = t;
        e.level = UNARY;
        e.constant = false;
        e.text = std::string(type_names[t]) + (space ? " " + name : "") + " " + at(n, UNARY);
        e.size = n.size + (from == FLOAT) + (space ? 5 : 0);
    }
    g.ctx = saved;
    return e;
}

Expr conditional(Gen& g, Type t, int d)
{
    Expr c = gen_cond(g, d - 1);
    Expr a = gen(g, t, d - 1);
    Expr b = gen(g, t, d - 1);
    Expr e;
    e.type = t;
    e.level = CONDITIONAL;
    e.text = at_cond(c, OR_LEVEL) + " ? " + at(a, ADDITIVE) + " : " + at(b, CONDITIONAL);
    e.size = c.size + a.size + 3 + b.size;
    return e;
}

// An assignment used as a value: it stores, then pushes its target again.
bool assignment_value(Gen& g, Type t, int d, Expr& e)
{
    if (g.no_assign > 0 || t == STRING)
        return false;
    int vi = pick_var(g, [t](const Var& v) { return v.type == t && writable(v); });
    if (vi < 0)
        return false;
    Var v = g.vars[vi];
    Expr target = var_ref(g, vi, d - 1);
    count_ref(g, v, 1);
    static const char* const ops[] = {"=", "=", "=", "+=", "-=", "*=", "/="};
    const char* op = pick(g.rng, ops);
    g.ctx = t;
    Type vt = compatible(g, t);
    Expr value;
    if (op[0] != '=' || !chance(g.rng, 20) || !assignment_value(g, vt, d - 1, value))
        value = gen(g, vt, d - 1);
    e = Expr();
    e.type = t;
    e.level = ASSIGN;
    e.text = target.text + " " + op + " " + at(value, ASSIGN);
    e.size = value.size + 2 * target.size + 1 + (vt != t && vt == FLOAT);
    return true;
}

// Calls of helper functions.

bool not_banned(const Gen& g, int f)
{
    for (int b : g.banned)
        if (b == f || g.funcs[f].ret_calls.count(b) != 0)
            return false;  // it would rebind the parameters of a call being set up
    return true;
}

bool array_candidate(const Var& v, const Param& p)
{
    int need = p.dim > p.need ? p.dim : p.need;
    return v.type == p.type && is_array(v) && (v.dim < 0 || v.dim >= need) && (!p.output || writable(v));
}

bool output_candidate(const Var& v, Type t, bool elem_ok)
{
    if (v.type != t || !writable(v))
        return false;
    return !is_array(v) || v.owner < 0 || elem_ok;
}

// Output and array parameters need variables of their own type; string parameters need some
// string value.
bool call_feasible(const Gen& g, int f)
{
    const Func& F = g.funcs[f];
    for (const Param& p : F.params) {
        if (p.dim != 1) {
            if (!has_var(g, [&p](const Var& v) { return array_candidate(v, p); }))
                return false;
        } else if (p.output) {
            Type t = p.type;
            bool elem_ok = F.elem_ok;
            if (!has_var(g, [t, elem_ok](const Var& v) { return output_candidate(v, t, elem_ok); }))
                return false;
        } else if (p.type == STRING && !has_string(g)) {
            return false;
        }
    }
    return true;
}

int call_estimate(const Func& F, bool value)
{
    return F.body + (value ? F.ret : 0) + 40 * static_cast<int>(F.params.size());
}

// A function that may be called here; type VOIDT means any.
int pick_function(Gen& g, Type t, bool value)
{
    int found = -1;
    int count = 0;
    for (int f : g.callable) {
        const Func& F = g.funcs[f];
        if (!F.done || (value && (F.type != t || !F.has_return)) || !not_banned(g, f))
            continue;
        if (!room(g, call_estimate(F, value)) || !call_feasible(g, f))
            continue;
        if (below(g.rng, ++count) == 0)
            found = f;
    }
    return found;
}

Expr value_arg(Gen& g, Type t, int d, bool& promoted)
{
    promoted = false;
    if (t == STRING || t == FLOAT)
        return gen(g, t, d);
    Type vt = compatible(g, t);
    Expr a = gen(g, vt, d);
    if (vt == FLOAT) {
        promoted = true;
        // A float variable would be bound by reference to the triple parameter; a computed
        // value goes by value and is promoted.
        if (a.ref) {
            a.text = at(a, MULTIPLICATIVE) + " * 1";
            a.level = MULTIPLICATIVE;
            a.size += 4;
            a.ref = false;
        }
    }
    return a;
}

Expr gen_call(Gen& g, int f, int d, bool value)
{
    std::string text = g.funcs[f].name + "(";
    int cost = g.funcs[f].body + (value ? g.funcs[f].ret : 0);
    g.banned.push_back(f);
    for (size_t i = 0; i < g.funcs[f].params.size(); i++) {
        const Param p = g.funcs[f].params[i];
        bool elem_ok = g.funcs[f].elem_ok;
        Expr a;
        bool promoted = false;
        if (p.dim != 1) {
            int vi = pick_var(g, [&p](const Var& v) { return array_candidate(v, p); });
            const Var v = g.vars[vi];
            a.text = v.name;
            a.type = v.type;
            a.ref = true;
            if (v.owner >= 0 && v.owner == g.cur_func)
                a.param = v.param;
            need_elements(g, v, p.dim > p.need ? p.dim : p.need);
            count_ref(g, v, 0);
        } else if (p.output) {
            Type t = p.type;
            int vi = pick_var(g, [t, elem_ok](const Var& v) { return output_candidate(v, t, elem_ok); });
            a = var_ref(g, vi, d - 1, elem_ok ? SIMPLE_INDEX : CONSTANT_INDEX);
        } else {
            a = value_arg(g, p.type, d - 1, promoted);
            if (a.index_size >= 0 && (!elem_ok || a.index_params)) {
                a.text = at(a, MULTIPLICATIVE) + " * 1";
                a.level = MULTIPLICATIVE;
                a.size += 4;
                a.ref = false;
                a.index_size = -1;
            }
        }
        if (a.ref) {
            // Every instruction of the copy that names the parameter evaluates the index again.
            if (a.index_size >= 0)
                cost += p.refs * (a.index_size + 1);
            if (a.param >= 0) {
                Func& mine = g.funcs[g.cur_func];
                mine.params[a.param].refs += p.refs;
                if (!elem_ok)
                    mine.elem_ok = false;
            }
        } else {
            cost += a.size + 3 + (promoted ? 1 : 0);
        }
        text += (i ? ", " : "") + a.text;
    }
    g.banned.pop_back();
    Expr e;
    e.type = g.funcs[f].type;
    e.text = text + ")";
    e.size = cost;
    g.reserve += cost;
    if (g.record != nullptr) {
        g.record->insert(f);
        g.record->insert(g.funcs[f].ret_calls.begin(), g.funcs[f].ret_calls.end());
    }
    return e;
}

bool value_call(Gen& g, Type t, int d, Expr& e)
{
    int f = pick_function(g, t, true);
    if (f < 0)
        return false;
    e = gen_call(g, f, d, true);
    return true;
}

// Built-in functions.

Type type_holder(Type ctx)
{
    if (ctx == UNKNOWN)
        return UNKNOWN;
    return ctx == FLOAT || ctx == STRING || is_triple(ctx) ? ctx : FLOAT;
}

struct Call {
    std::string text;
    int size = 0;
    bool first = true;
};

void arg(Call& c, const Expr& e)
{
    c.text += (c.first ? "" : ", ") + e.text;
    c.first = false;
    c.size += e.size;
}

void arg_text(Call& c, const std::string& text, int size)
{
    c.text += (c.first ? "" : ", ") + text;
    c.first = false;
    c.size += size;
}

Expr finish(const Call& c, Type t, int op_size)
{
    Expr e;
    e.type = t;
    e.text = c.text + ")";
    e.size = c.size + op_size;
    return e;
}

Expr string_var(Gen& g)
{
    return var_ref(g, pick_var(g, [](const Var& v) { return v.type == STRING; }), 0);
}

// A space operand of a transform: a name, or a string variable pushed at run time.
void space_arg(Gen& g, Call& c, bool color)
{
    if (has_string(g) && chance(g.rng, 25))
        arg(c, string_var(g));
    else
        arg_text(c, color ? color_space(g) : point_space(g), 0);
}

// noise, cellnoise, pnoise and random take float or triple variants from the context type.
Expr typed_builtin(Gen& g, Type t, int d)
{
    bool bare = type_holder(g.ctx) == t;
    Type saved = g.ctx;
    if (!bare)
        g.ctx = t;  // written as a cast, whose marker sets the context first
    Call c;
    int k = below(g.rng, 10);
    int op_size = 3;
    if (k < 5) {
        c.text = chance(g.rng, 60) ? "noise(" : "cellnoise(";
        arg(c, gen(g, chance(g.rng, 40) ? FLOAT : random_triple(g), d - 1));
        if (chance(g.rng, 40))
            arg(c, gen(g, FLOAT, d - 1));
    } else if (k < 8) {
        c.text = "pnoise(";
        bool triple = chance(g.rng, 60);
        arg(c, gen(g, triple ? random_triple(g) : FLOAT, d - 1));
        bool four = chance(g.rng, 40);
        if (four)
            arg(c, gen(g, FLOAT, d - 1));
        Type period = triple && chance(g.rng, 50) ? random_triple(g) : FLOAT;
        arg(c, gen(g, period, d - 1));
        if (triple && period == FLOAT)
            op_size++;  // promoted to a triple
        if (four)
            arg(c, gen(g, FLOAT, d - 1));
    } else {
        c.text = "random(";
        op_size = 1;
    }
    Expr e = finish(c, t, op_size);
    if (!bare) {
        e.text = std::string(type_names[t]) + " " + e.text;
        g.ctx = saved;
    }
    return e;
}

bool spline(Gen& g, Type t, int d, Expr& e)
{
    static const char* const bases[] = {"\"catmull-rom\"", "\"bezier\"", "\"bspline\"", "\"hermite\"",
                                        "\"linear\""};
    auto array_ok = [t](const Var& v) { return v.type == t && (v.dim < 0 || v.dim >= 4); };
    bool array = has_var(g, array_ok) && chance(g.rng, 70);
    int basis = below(g.rng, 3);  // catmull-rom by default, named, or a string variable
    if (basis == 2 && !has_string(g))
        basis = 1;
    Call c;
    c.text = "spline(";
    if (basis == 1)
        arg_text(c, pick(g.rng, bases), 0);
    else if (basis == 2)
        arg(c, string_var(g));
    arg(c, gen(g, FLOAT, d - 1));
    if (array) {
        int vi = pick_var(g, array_ok);
        const Var v = g.vars[vi];
        need_elements(g, v, 4);
        count_ref(g, v, 2);  // pusharr and pushalen
        arg_text(c, v.name, 6);
    } else {
        int n = 4 + below(g.rng, 3);
        for (int i = 0; i < n; i++)
            arg(c, gen(g, t, d - 1));
        c.size += 3;  // pushc
    }
    e = finish(c, t, 3);
    return true;
}

// A built-in call of type t. With bare_only it must begin with its keyword (a statement), so
// a typed built-in is only taken when the context type already gives t.
// min, max, clamp, mix and spline: the built-ins that floats and triples share.
bool shared_builtin(Gen& g, Type t, int d, Expr& e)
{
    Call c;
    switch (below(g.rng, 4)) {
    case 0: {
        c.text = chance(g.rng, 50) ? "min(" : "max(";
        int n = 2 + (chance(g.rng, 30) ? 1 + below(g.rng, 2) : 0);
        for (int i = 0; i < n; i++)
            arg(c, gen(g, t, d - 1));
        e = finish(c, t, n - 1);
        return true;
    }
    case 1:
        c.text = "clamp(";
        for (int i = 0; i < 3; i++)
            arg(c, gen(g, t, d - 1));
        e = finish(c, t, 1);
        return true;
    case 2: {
        c.text = "mix(";
        arg(c, gen(g, t, d - 1));
        Type bt = t == FLOAT ? FLOAT : chance(g.rng, 25) ? FLOAT : chance(g.rng, 20) ? random_triple(g) : t;
        arg(c, gen(g, bt, d - 1));
        arg(c, gen(g, FLOAT, d - 1));
        e = finish(c, t, 1 + (bt != t && bt == FLOAT));
        return true;
    }
    default: return spline(g, t, d, e);
    }
}

// A call whose arguments are n geometric triples, each of a type chosen at random.
void geom_call(Gen& g, Call& c, const char* name, int n, int d)
{
    c.text = name;
    for (int i = 0; i < n; i++)
        arg(c, gen(g, random_geom(g), d - 1));
}

// The float built-ins of mathematics and geometry; k chooses among them.
Expr float_builtin(Gen& g, int d, int k)
{
    Call c;
    static const char* const math1[] = {"sin",     "asin",    "cos",  "acos", "tan",         "atan",
                                        "radians", "degrees", "sqrt", "sqr",  "inversesqrt", "exp",
                                        "log",     "abs",     "sign", "ceil", "floor",       "round"};
    static const char* const math2[] = {"atan", "pow", "log", "mod", "step"};
    switch (k % 11) {
    case 0:
    case 1:
        c.text = std::string(pick(g.rng, math1)) + "(";
        arg(c, gen(g, FLOAT, d - 1));
        break;
    case 2:
        c.text = std::string(pick(g.rng, math2)) + "(";
        arg(c, gen(g, FLOAT, d - 1));
        arg(c, gen(g, FLOAT, d - 1));
        break;
    case 3:
        c.text = "smoothstep(";
        for (int i = 0; i < 3; i++)
            arg(c, gen(g, FLOAT, d - 1));
        break;
    case 4: {
        static const char* const comps[] = {"xcomp(", "ycomp(", "zcomp("};
        c.text = pick(g.rng, comps);
        arg(c, gen(g, random_geom(g), d - 1));
        break;
    }
    case 5: {
        c.text = "comp(";
        Expr a = gen(g, COLOR, d - 1);
        arg(c, a);
        Expr i;
        if (chance(g.rng, 50))
            i = gen(g, FLOAT, d - 1);
        if (i.text.empty() || i.constant) {  // a constant index must be 0, 1 or 2
            i = Expr();
            i.text = std::to_string(below(g.rng, 3));
        }
        arg(c, i);
        break;
    }
    case 6: geom_call(g, c, "length(", 1, d); break;
    case 7: geom_call(g, c, "distance(", 2, d); break;
    case 8: geom_call(g, c, "depth(", 1, d); break;
    case 9: geom_call(g, c, "ptlined(", 3, d); break;
    default:
        c.text = std::string(pick(g.rng, math1)) + "(";
        arg(c, gen(g, FLOAT, d - 1));
        break;
    }
    return finish(c, FLOAT, 1);
}

// The shading built-ins, which give colours.
Expr shading_builtin(Gen& g, int d)
{
    Call c;
    switch (below(g.rng, 7)) {
    case 0: c.text = "ambient("; break;
    case 1:
        c.text = "diffuse(";
        arg(c, gen(g, random_geom(g), d - 1));
        break;
    case 2:
    case 3:
        c.text = chance(g.rng, 50) ? "phong(" : "specular(";
        arg(c, gen(g, random_geom(g), d - 1));
        arg(c, gen(g, random_geom(g), d - 1));
        arg(c, gen(g, FLOAT, d - 1));
        break;
    case 4:
        c.text = "specularbrdf(";
        for (int i = 0; i < 3; i++)
            arg(c, gen(g, random_geom(g), d - 1));
        arg(c, gen(g, FLOAT, d - 1));
        break;
    case 5:
        c.text = "trace(";
        arg(c, gen(g, random_geom(g), d - 1));
        arg(c, gen(g, random_geom(g), d - 1));
        break;
    default:
        c.text = "ctransform(";
        if (chance(g.rng, 50))
            space_arg(g, c, true);
        space_arg(g, c, true);
        arg(c, gen(g, COLOR, d - 1));
        return finish(c, COLOR, 5);
    }
    return finish(c, COLOR, 1);
}

// The triple built-ins that transform or derive a triple; false where none gives t.
bool triple_builtin(Gen& g, Type t, int d, int kind, Expr& e)
{
    Call c;
    if (kind < 2 || t == COLOR) {
        // transform keeps the value's type; ntransform and vtransform also take colours (a warning)
        static const char* const names[] = {"transform(", "ntransform(", "vtransform("};
        c.text = is_geom(t) ? pick(g.rng, names) : (chance(g.rng, 50) ? "ntransform(" : "vtransform(");
        if (chance(g.rng, 40))
            space_arg(g, c, false);
        space_arg(g, c, false);
        arg(c, gen(g, t, d - 1));
        e = finish(c, t, 5);
        return true;
    }
    if (kind == 2) {
        if (chance(g.rng, 50)) {
            c.text = "faceforward(";
            arg(c, gen(g, t, d - 1));
            arg(c, gen(g, random_geom(g), d - 1));
            if (chance(g.rng, 50))
                arg(c, gen(g, random_geom(g), d - 1));
            else
                c.size += 3;  // the compiler pushes Ng
        } else {
            c.text = "reflect(";
            arg(c, gen(g, t, d - 1));
            arg(c, gen(g, random_geom(g), d - 1));
        }
        e = finish(c, t, 1);
        return true;
    }
    if (t != POINT)
        return false;  // normalize, refract and rotate give points whatever they are given
    switch (below(g.rng, 3)) {
    case 0:
        c.text = "normalize(";
        arg(c, gen(g, random_geom(g), d - 1));
        break;
    case 1:
        c.text = "refract(";
        arg(c, gen(g, random_geom(g), d - 1));
        arg(c, gen(g, random_geom(g), d - 1));
        arg(c, gen(g, FLOAT, d - 1));
        break;
    default:
        c.text = "rotate(";
        arg(c, gen(g, random_geom(g), d - 1));
        arg(c, gen(g, FLOAT, d - 1));
        arg(c, gen(g, random_geom(g), d - 1));
        arg(c, gen(g, random_geom(g), d - 1));
        break;
    }
    e = finish(c, POINT, 1);
    return true;
}

bool builtin(Gen& g, Type t, int d, bool bare_only, Expr& e)
{
    int k = below(g.rng, 20);
    if (k >= 17) {  // the typed built-ins
        if (t == STRING || (bare_only && type_holder(g.ctx) != t))
            return false;
        e = typed_builtin(g, t, d);
        return true;
    }
    if (k == 16 || k == 15)
        return shared_builtin(g, t, d, e);
    if (t == FLOAT) {
        e = float_builtin(g, d, k);
        return true;
    }
    if (t == STRING)
        return false;
    int kind = k % 5;
    if (t == COLOR && kind < 3) {
        e = shading_builtin(g, d);
        return true;
    }
    return triple_builtin(g, t, d, kind, e);
}

Expr gen_string(Gen& g, int d)
{
    Expr e;
    if (d > 0 && chance(g.rng, 15) && value_call(g, STRING, d, e))
        return e;
    if (d > 0 && chance(g.rng, 12))
        return conditional(g, STRING, d);
    return string_var(g);
}

// An expression of exactly type t (callers make sure a string variable exists for strings).
Expr gen(Gen& g, Type t, int d)
{
    if (t == STRING)
        return gen_string(g, d);
    if (d <= 0)
        return atom(g, t, d);
    for (int tries = 0; tries < 8; tries++) {
        Expr e;
        switch (below(g.rng, 12)) {
        case 0:
        case 1: return atom(g, t, d);
        case 2:
        case 3: return arith(g, t, d);
        case 4:
            if (t == FLOAT || is_geom(t))
                return negate(g, t, d);
            break;
        case 5: return t == FLOAT ? dot(g, d) : cross(g, t, d);
        case 6:
        case 7:
            if (builtin(g, t, d, false, e))
                return e;
            break;
        case 8: return cast(g, t, d);
        case 9: return conditional(g, t, d);
        case 10:
            if (value_call(g, t, d, e))
                return e;
            break;
        default:
            if (assignment_value(g, t, d, e))
                return e;
            break;
        }
    }
    return atom(g, t, d);
}

// Conditions.

Expr relation(Gen& g, int d)
{
    static const char* const order[] = {"<", ">", "<=", ">=", "==", "!="};
    Expr l, r;
    const char* op = chance(g.rng, 50) ? "==" : "!=";
    int extra = 0;
    int k = below(g.rng, 10);
    if (k < 5) {
        op = pick(g.rng, order);
        l = gen(g, FLOAT, d);
        r = gen(g, FLOAT, d);
    } else if (k == 5) {
        l = gen(g, COLOR, d);
        r = gen(g, COLOR, d);
    } else if (k == 6) {
        l = gen(g, random_geom(g), d);
        r = gen(g, random_geom(g), d);
    } else if (k == 7) {
        l = gen(g, random_triple(g), d);
        r = gen(g, FLOAT, d);
        extra = 1;
    } else if (k == 8) {
        l = gen(g, FLOAT, d);
        r = gen(g, random_triple(g), d);
        extra = 1;
    } else if (has_string(g)) {
        l = gen(g, STRING, d);
        r = gen(g, STRING, d);
    } else {
        l = gen(g, FLOAT, d);
        r = gen(g, FLOAT, d);
    }
    Expr e;
    e.level = REL_LEVEL;
    e.text = at(l, ADDITIVE) + " " + op + " " + at(r, ADDITIVE);
    e.size = l.size + r.size + 3 + extra;
    return e;
}

Expr gen_cond(Gen& g, int d)
{
    if (d <= 0)
        return relation(g, 0);
    Expr e;
    switch (below(g.rng, 10)) {
    case 0: {
        Expr c = gen_cond(g, d - 1);
        e.text = "!" + (c.level >= REL_LEVEL && c.text[0] != '!' && c.text[0] != '(' ? " " + c.text
                                                                                     : at_cond(c, REL_LEVEL));
        e.level = REL_LEVEL;
        e.size = c.size;
        return e;
    }
    case 1:
    case 2: {
        Expr l = gen_cond(g, d - 1);
        Expr r = gen_cond(g, d - 1);
        e.text = at_cond(l, REL_LEVEL) + " && " + at_cond(r, AND_LEVEL);
        e.level = AND_LEVEL;
        e.size = l.size + r.size;
        return e;
    }
    case 3:
    case 4: {
        Expr l = gen_cond(g, d - 1);
        Expr r = gen_cond(g, d - 1);
        e.text = at_cond(l, AND_LEVEL) + " || " + at_cond(r, OR_LEVEL);
        e.level = OR_LEVEL;
        e.size = l.size + r.size + 3;
        return e;
    }
    case 5: {
        Expr c = gen_cond(g, d - 1);
        e.text = "(" + c.text + ")";
        e.level = REL_LEVEL;
        e.size = c.size;
        return e;
    }
    default: return relation(g, d - 1);
    }
}

// Statements.

int expr_depth(Gen& g)
{
    return 1 + below(g.rng, g.max_depth);
}

void gen_stmt(Gen& g, int sd, bool closed);
void gen_list(Gen& g, int n, int sd);

// A statement as the body of another, one level further in.
void sub_stmt(Gen& g, int sd, bool closed)
{
    g.indent++;
    gen_stmt(g, sd, closed);
    g.indent--;
}

// target op value, the assignment of a statement or of a for header.
bool assignment(Gen& g, int d, bool strings, std::string& text, int& size)
{
    int vi = pick_var(g, [strings](const Var& v) { return writable(v) && (strings || v.type != STRING); });
    if (vi < 0)
        return false;
    Var v = g.vars[vi];
    Expr target = var_ref(g, vi, d - 1);
    static const char* const ops[] = {"+=", "-=", "*=", "/="};
    const char* op = v.type != STRING && chance(g.rng, 30) ? pick(g.rng, ops) : "=";
    g.ctx = v.type;
    Type vt = compatible(g, v.type);
    Expr value;
    if (v.type == STRING) {
        int other = op[0] == '=' && chance(g.rng, 20)
                        ? pick_var(g, [](const Var& x) { return x.type == STRING && writable(x); })
                        : -1;
        if (other >= 0) {  // a = b = c for strings
            Expr inner = var_ref(g, other, 0);
            Expr rhs = gen_string(g, d);
            value.text = inner.text + " = " + rhs.text;
            value.level = ASSIGN;
            value.size = rhs.size + 6;
        } else {
            value = gen_string(g, d);
        }
    } else if (op[0] != '=' || !chance(g.rng, 12) || !assignment_value(g, vt, d, value)) {
        value = gen(g, vt, d);
    }
    text = target.text + " " + op + " " + at(value, ASSIGN);
    size = value.size + target.size + (vt != v.type && vt == FLOAT);
    return true;
}

bool assign_stmt(Gen& g)
{
    std::string text;
    int size;
    if (!assignment(g, expr_depth(g), true, text, size))
        return false;
    spend(g, size + 1);
    line(g, text + ";");
    return true;
}

void if_stmt(Gen& g, int sd, bool closed, bool with_else)
{
    Expr c = gen_cond(g, expr_depth(g) - 1);
    spend(g, c.size + 1);
    line(g, "if (" + c.text + ")");
    sub_stmt(g, sd - 1, with_else || closed);
    if (with_else) {
        spend(g, 3);
        line(g, "else");
        sub_stmt(g, sd - 1, closed);
    }
}

void loop_body(Gen& g, int sd, bool closed)
{
    g.loops++;
    sub_stmt(g, sd - 1, closed);
    g.loops--;
}

void while_stmt(Gen& g, int sd, bool closed)
{
    Expr c = gen_cond(g, expr_depth(g) - 1);
    spend(g, c.size + 4);
    line(g, "while (" + c.text + ")");
    loop_body(g, sd, closed);
}

bool for_stmt(Gen& g, int sd, bool closed)
{
    if (!has_var(g, [](const Var& v) { return writable(v) && v.type != STRING; }))
        return false;
    std::string init, step, text;
    int size = 0;
    int s;
    assignment(g, expr_depth(g) - 1, false, init, s);
    size += s;
    Expr c = gen_cond(g, expr_depth(g) - 1);
    size += c.size;
    int n = 1 + (chance(g.rng, 30) ? 1 + below(g.rng, 2) : 0);
    for (int i = 0; i < n; i++) {
        assignment(g, expr_depth(g) - 1, false, text, s);
        step += (i ? ", " : "") + text;
        size += s;
    }
    spend(g, size + 4);
    line(g, "for (" + init + "; " + c.text + "; " + step + ")");
    loop_body(g, sd, closed);
    return true;
}

bool jump_stmt(Gen& g)
{
    if (g.loops == 0)
        return false;
    const char* word = chance(g.rng, 55) ? "break" : "continue";
    int level = 1 + below(g.rng, g.loops);
    std::string text = word;
    if (level > 1 || chance(g.rng, 30))
        text += " " + std::to_string(level) + (chance(g.rng, 20) ? ".5" : "");
    spend(g, 4);
    line(g, text + ";");
    return true;
}

void block_stmt(Gen& g, int sd)
{
    spend(g, 1);
    line(g, "{");
    g.indent++;
    Mark m = mark(g);
    size_t saved_block = g.block_start;
    g.block_start = g.vars.size();
    gen_list(g, 1 + below(g.rng, 3), sd - 1);
    g.block_start = saved_block;
    cut(g, m);
    g.indent--;
    line(g, "}");
}

void printf_stmt(Gen& g)
{
    static const char* const formats[] = {"\"hello\\n\"",
                                          "\"v = %f\\n\"",
                                          "\"%f %f %f\\t\"",
                                          "\"\"",
                                          "\"it\\'s \\\"quoted\\\"\\n\"",
                                          "\"100\\% \\a\\b\\f\\r\\v\\?\\0\\7\\\\\""};
    Call c;
    c.text = "printf(";
    if (has_string(g) && chance(g.rng, 25)) {
        Expr f = string_var(g);
        arg_text(c, f.text, 0);  // only its string index is used
    } else {
        arg_text(c, pick(g.rng, formats), 0);
    }
    int n = below(g.rng, 4);
    int d = expr_depth(g) - 1;
    for (int i = 0; i < n; i++) {
        Type t = random_value_type(g);
        if (chance(g.rng, 10) && has_string(g))
            t = STRING;
        arg(c, gen(g, t, d));
    }
    spend(g, c.size + 6);
    line(g, c.text + ");");
}

bool setcomp_stmt(Gen& g)
{
    bool any = chance(g.rng, 40);
    int vi = pick_var(
        g, [any](const Var& v) { return writable(v) && (any ? is_triple(v.type) : is_geom(v.type)); });
    if (vi < 0)
        return false;
    int d = expr_depth(g) - 1;
    Expr target = var_ref(g, vi, d);
    Call c;
    if (any) {
        c.text = "setcomp(";
        arg(c, target);
        Expr i;
        if (chance(g.rng, 50))
            i = gen(g, FLOAT, d);
        if (i.text.empty() || i.constant) {  // a constant index must be 0, 1 or 2
            i = Expr();
            i.text = std::to_string(below(g.rng, 3));
        }
        arg(c, i);
    } else {
        static const char* const names[] = {"setxcomp(", "setycomp(", "setzcomp("};
        c.text = pick(g.rng, names);
        arg(c, target);
    }
    arg(c, gen(g, FLOAT, d));
    spend(g, c.size + 1);
    line(g, c.text + ");");
    return true;
}

void illuminance_stmt(Gen& g, int sd, bool closed)
{
    int d = expr_depth(g) - 1;
    Call c;
    c.text = "illuminance(";
    arg(c, gen(g, random_geom(g), d));
    if (chance(g.rng, 50)) {
        arg(c, gen(g, random_geom(g), d));
        arg(c, gen(g, FLOAT, d));
    }
    spend(g, c.size + 10);
    line(g, c.text + ")");
    // A break or continue out of the body leaves the arguments on the stack. In the shader's own
    // body nothing lies below them, so they stay there unread; a helper function may be called
    // inside an expression, whose waiting operands would then lie under them, so there a jump
    // may not leave the body.
    int loops = g.loops;
    if (g.cur_func >= 0)
        g.loops = 0;
    g.in_illum = true;
    Mark m = mark(g);
    size_t saved_block = g.block_start;
    g.block_start = g.vars.size();  // the body is a block of its own
    sub_stmt(g, sd - 1, closed);
    g.block_start = saved_block;
    cut(g, m);
    g.in_illum = false;  // a flag, not a depth: any illuminance's end clears it
    g.loops = loops;
}

// The fresnel rules end at the closing parenthesis: a ';' after one is an empty statement of
// its own, which would separate an if from its else.
bool fresnel_stmt(Gen& g, bool closed)
{
    auto kr = [](const Var& v) { return writable(v) && v.type == FLOAT; };
    auto rt = [](const Var& v) { return writable(v) && is_geom(v.type); };
    if (!has_var(g, kr))
        return false;
    bool full = has_var(g, rt) && chance(g.rng, 50);
    int d = expr_depth(g) - 1;
    Call c;
    c.text = "fresnel(";
    arg(c, gen(g, random_geom(g), d));
    arg(c, gen(g, random_geom(g), d));
    arg(c, gen(g, FLOAT, d));
    arg(c, var_ref(g, pick_var(g, kr), d));
    arg(c, var_ref(g, pick_var(g, kr), d));
    if (full) {
        arg(c, var_ref(g, pick_var(g, rt), d));
        arg(c, var_ref(g, pick_var(g, rt), d));
    }
    spend(g, c.size + 2);
    line(g, c.text + (closed || chance(g.rng, 50) ? ")" : ");"));
    return true;
}

bool call_stmt(Gen& g)
{
    int f = pick_function(g, VOIDT, false);
    if (f < 0)
        return false;
    Expr e = gen_call(g, f, expr_depth(g), false);
    spend(g, e.size + 1);
    line(g, e.text + ";");
    return true;
}

bool builtin_stmt(Gen& g)
{
    if (chance(g.rng, 10)) {
        int vi = pick_var(g, [](const Var&) { return true; });
        if (vi < 0)
            return false;
        Var v = g.vars[vi];
        count_ref(g, v, 0);
        spend(g, 1);
        line(g, "lightsource(\"light" + std::to_string(below(g.rng, 9)) + "\", " + v.name + ");");
        return true;
    }
    Expr e;
    Type t = random_value_type(g);
    if (!builtin(g, t, expr_depth(g), true, e))
        return false;
    spend(g, e.size + 2);
    line(g, e.text + ";");
    return true;
}

void iso_return(Gen& g)
{
    Expr e = gen(g, FLOAT, expr_depth(g));
    spend(g, e.size + 4);
    line(g, "return " + at(e, ASSIGN) + ";");
}

void gen_stmt(Gen& g, int sd, bool closed)
{
    if (!room(g, 0)) {
        line(g, ";");
        return;
    }
    for (int tries = 0; tries < 20; tries++) {
        int k = below(g.rng, 100);
        bool compound = sd > 0;
        if (k < 26) {
            if (assign_stmt(g))
                return;
        } else if (k < 33 && compound && !closed) {
            if_stmt(g, sd, closed, false);
            return;
        } else if (k < 40 && compound) {
            if_stmt(g, sd, closed, true);
            return;
        } else if (k < 45 && compound) {
            while_stmt(g, sd, closed);
            return;
        } else if (k < 51 && compound) {
            if (for_stmt(g, sd, closed))
                return;
        } else if (k < 56 && compound) {
            block_stmt(g, sd);
            return;
        } else if (k < 62) {
            if (jump_stmt(g))
                return;
        } else if (k < 66) {
            printf_stmt(g);
            return;
        } else if (k < 70) {
            if (setcomp_stmt(g))
                return;
        } else if (k < 74 && compound) {
            illuminance_stmt(g, sd, closed);
            return;
        } else if (k < 77) {
            if (fresnel_stmt(g, closed))
                return;
        } else if (k < 85) {
            if (call_stmt(g))
                return;
        } else if (k < 91) {
            if (builtin_stmt(g))
                return;
        } else if (k < 93) {
            spend(g, 1);
            line(g, ";");
            return;
        } else if (k < 96 && g.iso && g.cur_func < 0) {
            iso_return(g);
            return;
        }
    }
    if (!assign_stmt(g))
        line(g, ";");
}

// Declarations.

std::string init_list(Gen& g, Type t, int dim, int d, int& size)
{
    int n = 1 + below(g.rng, dim);
    std::string text = "{";
    for (int i = 0; i < n; i++) {
        Type et = compatible(g, t);
        Expr e = gen(g, et, d);
        text += (i ? ", " : "") + e.text;
        size += e.size + 3 + (et != t && et == FLOAT);
    }
    return text + "}";
}

// One declaration: a type and a list of declarators. Shader parameters need default values.
void declaration(Gen& g, bool shader_param, std::string& text)
{
    static const char* const modifiers[] = {"varying ", "uniform ", "output ", "output varying "};
    Type t = random_value_type(g);
    if (chance(g.rng, 12))
        t = STRING;
    bool output = false;
    text.clear();
    if (chance(g.rng, shader_param ? 25 : 8)) {
        const char* m = pick(g.rng, modifiers);
        output = m[0] == 'o';
        text = m;
    }
    text += type_names[t];
    int n = 1 + (chance(g.rng, 35) ? 1 + below(g.rng, 2) : 0);
    int size = 0;
    g.no_assign++;  // each declarator's initial value starts from the declared type again
    for (int i = 0; i < n; i++) {
        g.ctx = t;
        bool array = t != STRING && chance(g.rng, 18);
        std::string name = decl_name(g, t, array, g.block_start);
        int d = expr_depth(g) - 1;
        text += i ? ", " : " ";
        if (array) {
            int dim = 2 + below(g.rng, 5);
            std::string dim_text = std::to_string(dim) + (chance(g.rng, 10) ? ".5" : "");
            text += name + "[" + dim_text + "]";
            if (shader_param || chance(g.rng, 60))
                text += " = " + init_list(g, t, dim, d, size);
            push_var(g, name, t, dim, output);
            continue;
        }
        text += name;
        if (t == STRING) {
            static const char* const strings[] = {"\"hello\"", "\"world\"",  "\"\"",       "\"a\\tb\"",
                                                  "\"rgb\"",   "\"bezier\"", "\"object\"", "\"x%f\\n\""};
            if (has_string(g) && chance(g.rng, 30)) {
                Expr e = gen_string(g, d);
                text += " = " + e.text;
                size += e.size + 3;
            } else if (shader_param || chance(g.rng, 80)) {
                text += std::string(" = ") + pick(g.rng, strings);
                size += 6;
            }
        } else if (shader_param || chance(g.rng, 70)) {
            Type vt = compatible(g, t);
            Expr e = gen(g, vt, d);
            text += " = " + e.text;
            size += e.size + 3 + (vt != t && vt == FLOAT);
        }
        push_var(g, name, t, 1, output);
    }
    g.no_assign--;
    spend(g, size);
}

// extern declarations that let a helper function see variables outside its context.
void externs(Gen& g, int n)
{
    std::vector<int> outer;  // an extern finds the newest entry of the name, so only unhidden ones
    for (size_t i = 0; i < g.context_start; i++)
        if (!g.vars[i].hidden && g.vars[i].dim != -1)  // "extern float a[];" declares nothing here
            outer.push_back(static_cast<int>(i));
    for (int i = 0; i < n && !outer.empty(); i++) {
        int k = below(g.rng, static_cast<int>(outer.size()));
        Var v = g.vars[outer[k]];
        outer.erase(outer.begin() + k);
        g.ctx = v.type;
        std::string text = "extern " + std::string(type_names[v.type]) + " " + v.name;
        if (is_array(v))
            text += "[" + std::to_string(v.dim) + "]";
        // The variable becomes visible when the declaration ends, after its initial value.
        if (!is_array(v) && v.type != STRING && writable(v) && !v.illum && chance(g.rng, 10)) {
            g.no_assign++;
            Expr e = gen(g, compatible(g, v.type), 1);
            g.no_assign--;
            text += " = " + e.text;
            spend(g, e.size + 4);
        }
        push_entry(g, v);
        line(g, text + ";");
        count_ref(g, v, 0);
    }
}

std::string param_list(Gen& g, int f)
{
    std::string text;
    int groups = below(g.rng, 4);
    for (int i = 0; i < groups; i++) {
        Type t = random_value_type(g);
        if (chance(g.rng, 12))
            t = STRING;
        bool output = chance(g.rng, 25);
        g.ctx = t;
        text += (i ? "; " : "") + std::string(output ? "output " : "") + type_names[t];
        int n = 1 + (chance(g.rng, 30) ? 1 : 0);
        for (int j = 0; j < n; j++) {
            int dim = 1;
            if (t != STRING && chance(g.rng, 20))
                dim = chance(g.rng, 50) ? -1 : 2 + below(g.rng, 4);
            std::string name = decl_name(g, t, dim != 1, g.context_start);
            text += (j ? ", " : " ") + name;
            if (dim != 1)
                text += "[" + (dim > 0 ? std::to_string(dim) : std::string()) + "]";
            Func& F = g.funcs[f];
            F.params.push_back(Param{name, t, dim, output, 0, 0});
            push_var(g, name, t, dim, output, f, static_cast<int>(F.params.size()) - 1);
        }
    }
    return text;
}

void function_def(Gen& g, bool nested, int sd);

// An extern declaration in the shader's body pushes a visible variable again; nothing changes.
void shader_extern(Gen& g)
{
    int vi = pick_var(g, [](const Var& v) { return !v.illum && v.dim != -1; });
    if (vi < 0)
        return;
    Var v = g.vars[vi];
    g.ctx = v.type;
    push_entry(g, v);
    line(g, "extern " + std::string(type_names[v.type]) + " " + v.name +
                (is_array(v) ? "[" + std::to_string(v.dim) + "]" : "") + ";");
}

// A statement list: declarations, statements and, now and then, a nested function.
void gen_list(Gen& g, int n, int sd)
{
    for (int i = 0; i < n; i++) {
        if (!room(g, 0))
            return;
        int k = below(g.rng, 100);
        if (k < 18) {
            std::string text;
            declaration(g, false, text);
            line(g, text + ";");
        } else if (k < 21 && g.nested < 2 && sd > 0 && room(g, 400)) {
            function_def(g, true, sd - 1);
        } else if (k < 23) {
            line(g, chance(g.rng, 50) ? "// " + std::to_string(next(g.rng) % 1000) : "/* a block comment */");
        } else if (k < 24 && g.cur_func < 0) {
            shader_extern(g);
        } else {
            gen_stmt(g, sd, false);
        }
    }
}

void function_def(Gen& g, bool nested, int sd)
{
    static const Type types[] = {FLOAT, FLOAT, COLOR, POINT, NORMAL, VECTOR, STRING};
    Type t = pick(g.rng, types);
    std::string head;
    if (nested) {
        head = std::string(chance(g.rng, 10) ? "varying " : "") + type_names[t] + " ";
    } else if (chance(g.rng, 30)) {
        t = VOIDT;
        head = chance(g.rng, 50) ? "void " : "";
    } else {
        head = std::string(type_names[t]) + " ";
    }
    g.ctx = t;
    int f = static_cast<int>(g.funcs.size());
    g.funcs.push_back(Func());
    g.funcs[f].name = new_name(g, "fn");
    g.funcs[f].type = t;
    g.total++;  // oFSTART: inlined copies of an enclosing function leave this stretch out

    int saved_func = g.cur_func;
    size_t saved_start = g.context_start;
    int saved_loops = g.loops;
    int saved_reads = g.param_reads;
    size_t saved_block = g.block_start;
    Mark m = mark(g);
    g.cur_func = f;
    g.context_start = g.vars.size();
    g.block_start = g.context_start;  // parameters and the body's locals share one block
    g.loops = 0;
    g.nested++;
    std::string params = param_list(g, f);
    line(g, head + g.funcs[f].name + "(" + params + ")");
    line(g, "{");
    g.indent++;
    externs(g, below(g.rng, 5));
    gen_list(g, 1 + below(g.rng, 2 + g.size / 3), sd);
    bool ret = t != VOIDT && (!nested || chance(g.rng, 85));
    if (ret) {
        std::set<int> calls;
        g.record = &calls;
        spend(g, 1);  // the check op before the return statement
        // Two returns compile with a warning: the first one is the function's value.
        bool two = chance(g.rng, 8);
        if (two) {
            Expr c = gen_cond(g, expr_depth(g) - 1);
            spend(g, c.size + 3);
            line(g, "if (" + c.text + ")");
            g.indent++;
        }
        for (int i = 0; i < 1 + two; i++) {
            g.ctx = t;  // the return's marker gives its expression the function's type
            if (t == STRING && (!has_string(g) || chance(g.rng, 40))) {
                line(g, "return \"done\";");
            } else {
                Expr e = gen(g, compatible(g, t), expr_depth(g));
                line(g, "return " + at(e, ASSIGN) + ";");
                if (i == 0)
                    g.funcs[f].ret = e.size + (is_triple(t) && e.type == FLOAT);
            }
            if (two && i == 0) {
                g.indent--;
                line(g, "else");
                g.indent++;
            }
        }
        if (two)
            g.indent--;
        g.record = nullptr;
        g.funcs[f].has_return = true;
        g.funcs[f].ret_calls = calls;
    }
    g.indent--;
    line(g, "}");
    g.nested--;
    cut(g, m);
    g.cur_func = saved_func;
    g.context_start = saved_start;
    g.block_start = saved_block;
    g.loops = saved_loops;
    g.param_reads = saved_reads;
    g.total++;  // oRET
    g.reserve = 0;
    g.funcs[f].done = true;
    g.callable.push_back(f);
}

void shader(Gen& g, int sd)
{
    g.iso = chance(g.rng, 30);
    std::string name = new_name(g, "shader");
    g.block_start = g.vars.size();  // the parameters and the body's locals share one block
    std::string text = std::string(g.iso ? "iso_function " : "surface ") + name + "(";
    int decls = below(g.rng, 5);
    for (int i = 0; i < decls; i++) {
        std::string decl;
        declaration(g, true, decl);
        text += (i ? ";\n    " : "") + decl;
    }
    if (decls > 0 && chance(g.rng, 20))
        text += ";";
    line(g, text + ")");
    spend(g, 1);  // oENDINIT
    line(g, "{");
    g.indent++;
    gen_list(g, 3 + 2 * g.size + below(g.rng, 2 * g.size), sd);
    if (g.iso)
        iso_return(g);
    else if (room(g, 0) && chance(g.rng, 70))
        assign_stmt(g);
    g.indent--;
    line(g, "}");
    spend(g, 1);  // oEND
}

void builtins(Gen& g)
{
    struct Builtin {
        const char* name;
        Type type;
    };
    static const Builtin table[] = {{"Cs", COLOR},  {"Os", COLOR}, {"P", POINT},    {"N", NORMAL},
                                    {"Ng", NORMAL}, {"I", VECTOR}, {"Ci", COLOR},   {"Oi", COLOR},
                                    {"s", FLOAT},   {"t", FLOAT},  {"u", FLOAT},    {"v", FLOAT},
                                    {"du", FLOAT},  {"dv", FLOAT}, {"time", FLOAT}, {"E", POINT},
                                    {"Cl", COLOR},  {"L", VECTOR}, {"As", COLOR},   {"iso_val", FLOAT}};
    for (const Builtin& b : table) {
        push_var(g, b.name, b.type, 1, false);
        g.vars.back().illum = std::string(b.name) == "Cl" || std::string(b.name) == "L";
    }
}

void gen_file(Gen& g, unsigned long long seed)
{
    line(g, "// shadergen " + std::to_string(seed) + " " + std::to_string(g.size));
    builtins(g);
    int sd = 2 + (g.size >= 4);
    int funcs = below(g.rng, 2 + g.size);
    if (funcs > 6)
        funcs = 6;
    for (int i = 0; i < funcs && room(g, 600); i++) {
        function_def(g, false, 1 + below(g.rng, 2));
        line(g, "");
    }
    shader(g, sd);
    if (chance(g.rng, 10) && room(g, 600)) {
        line(g, "");
        function_def(g, false, 1);  // after the shader: compiled, never called
    }
    line(g, "/* at most " + std::to_string(g.total) + " bytes of code */");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s SEED [SIZE]\n", argv[0]);
        return 2;
    }
    char* end = nullptr;
    unsigned long long seed = strtoull(argv[1], &end, 10);
    if (*argv[1] < '0' || *argv[1] > '9' || *end != '\0') {
        fprintf(stderr, "%s: SEED must be a number\n", argv[0]);
        return 2;
    }
    long size = 3;
    if (argc == 3) {
        size = strtol(argv[2], &end, 10);
        if (*argv[2] == '\0' || *end != '\0' || size < 1 || size > 20) {
            fprintf(stderr, "%s: SIZE must be a number from 1 to 20\n", argv[0]);
            return 2;
        }
    }
    Gen g;
    g.rng.state = seed * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL;
    for (int i = 0; i < 4; i++)
        next(g.rng);
    g.size = static_cast<int>(size);
    g.max_depth = size >= 5 ? 3 : 2;
    g.budget = 1500 + 1500 * g.size;
    if (g.budget > MAX_BUDGET)
        g.budget = MAX_BUDGET;
    gen_file(g, seed);
    fputs(g.out.c_str(), stdout);
    return 0;
}
