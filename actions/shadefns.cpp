// Actions of the transform, shading and spline built-ins and of the calls the language knows
// but does not compile. As with the math built-ins, each checks its arguments and builds one
// node; space and basis names become nodes whose codes are the instruction's operands.
#include <cstring>

#include "actions.h"
#include "diag.h"
#include "gener.h"
#include "gram.hpp"
#include "shdrglob.h"
#include "syms.h"

// Space transforms. Transform nodes hold the value, the space converted to and the space
// converted from; a single space given is the one converted to, from the current space.

struct transform_rule {
    int op;
    int native;                // the value type the transform is meant for
    const char* incompatible;  // warning for another triple
    const char* illegal;       // error for a value it cannot transform
    bool takes_color;          // a colour only warns
};

static const transform_rule transform_rules[] = {
    {tTRANSFORM, tPOINT, "Incompatible type in 'transform'", "Illegal value in 'transform'", false},
    {tNTRANSFORM, tNORMAL, "Incompatible type in 'ntransform'", "Illegal value in 'ntransform'", true},
    {tVTRANSFORM, tVECTOR, "Incompatible type in 'vtransform'", "Illegal value in 'vtransform'", true},
};

tree* transform_fn(int op, tree* from, tree* to, tree* value)
{
    for (const transform_rule& r : transform_rules) {
        if (r.op != op)
            continue;
        bool accepted = isgeomtriple(value->ty) || (r.takes_color && value->ty == tCOLOR);
        if (!accepted)
            yyerror(r.illegal);
        if (value->ty != r.native)
            warning(r.incompatible);
    }
    if (from == nullptr)
        from = node2(tPSCURRENT, value->ty, nullptr, nullptr);
    return node3(op, value->ty, value, to, from);
}

// ctransform(to, c) converts from rgb.
tree* ctransform_fn(tree* from, tree* to, tree* value)
{
    if (from == nullptr)
        from = node2(tCSRGB, tCOLOR, nullptr, nullptr);
    if (value->ty != tCOLOR)
        yyerror("color expression expected");
    return node3(tCTRANSFORM, tCOLOR, value, to, from);
}

// Shading functions; all of them give colours.

tree* ambient_fn()
{
    return node2(tAMBIENT, tCOLOR, nullptr, nullptr);
}

tree* diffuse_fn(tree* a)
{
    if (!isgeomtriple(a->ty))
        yyerror("Illegal type for 'diffuse'");
    return node2(tDIFFUSE, tCOLOR, a, nullptr);
}

tree* shading_fn(int op, tree* a, tree* b, tree* c)
{
    if (!isgeomtriple(a->ty) || !isgeomtriple(b->ty) || c->ty != tFLOAT)
        yyerror(op == tPHONG ? "Illegal type for 'phong'" : "Illegal type for 'specular'");
    return node3(op, tCOLOR, a, b, c);
}

tree* specularbrdf_fn(tree* a, tree* b, tree* c, tree* d)
{
    if (!isgeomtriple(a->ty) || !isgeomtriple(b->ty) || !isgeomtriple(c->ty) || d->ty != tFLOAT)
        yyerror("Illegal type for 'specularbrdf'");
    return node4(tSPECULARBRDF, tCOLOR, a, b, c, d);
}

tree* trace_fn(tree* a, tree* b)
{
    if (!isgeomtriple(a->ty) || !isgeomtriple(b->ty))
        yyerror("Illegal type for 'trace'");
    return node2(tTRACE, tCOLOR, a, b);
}

// Other geometric functions.

tree* depth_fn(tree* a)
{
    if (!isgeomtriple(a->ty))
        yyerror(" Illegal argument for 'depth'");
    return node2(tDEPTH, tFLOAT, a, nullptr);
}

// The angle is checked before the points.
tree* rotate_fn(tree* a, tree* angle, tree* b, tree* c)
{
    if (angle->ty != tFLOAT)
        error_at(angle->range, "Wrong angle parameter in 'rotate'");
    if (!isgeomtriple(a->ty) || !isgeomtriple(b->ty) || !isgeomtriple(c->ty))
        yyerror("Wrong point type in 'rotate'");
    return node4(tROTATE, tPOINT, a, angle, b, c);
}

tree* ptlined_fn(tree* a, tree* b, tree* c)
{
    if (!isgeomtriple(a->ty) || !isgeomtriple(b->ty) || !isgeomtriple(c->ty))
        yyerror("Illegal type(s) for 'ptlined'");
    return node3(tPTLINED, tFLOAT, a, b, c);
}

// Splines: a parameter value, a basis, and at least four control points of one type, given
// as a list or as one array variable of at least four elements.

constexpr int MIN_SPLINE_POINTS = 4;  // the bases need four control points for one segment

struct basis_name {
    const char* text;  // the constant as written, double quotes included
    int token;
};

static const basis_name spline_bases[] = {
    {"\"catmull-rom\"", tCATMULL_ROM}, {"\"bezier\"", tBEZIER}, {"\"bspline\"", tBSPLINE},
    {"\"hermite\"", tHERMITE},         {"\"linear\"", tLINEAR},
};

static tree* spline_node(tree* value, tree* points, tree* basis)
{
    if (value->ty != tFLOAT)
        yyerror("Illegal value for 'spline'");
    int op = tSPLINE;
    if (points == nullptr) {
        yyerror("spline data should contain at least 4 control points!");
    } else if (points->kids[0] == nullptr && points->kids[1]->off != -1) {
        // One control point with storage: it must be an array variable.
        tree* array = points->kids[1];
        sym* s = array->ty == tSTRING ? nullptr : getsym(array->off);
        if (s == nullptr || s->offset != array->off || (s->dim >= 0 && s->dim < MIN_SPLINE_POINTS))
            yyerror("spline control point array should contain at least 4 elements!");
        op = tSPLINEARR;
    } else if (llen(points) < MIN_SPLINE_POINTS) {
        yyerror("spline data should contain at least 4 control points!");
    }
    int type = check_list_args(points);
    if (type != tFLOAT && !istriple(type))
        yyerror("Illegal control point type for 'spline'");
    if (istriple(type))
        op = op == tSPLINEARR ? tSPLINEARR3 : tSPLINE3;
    return node3(op, type, value, points, basis);
}

// spline(value, points...) with the catmull-rom basis, or spline(basis, value, points...)
// with the basis named by a string variable: then the first listed argument is the value.
tree* spline_fn(tree* value, tree* points)
{
    if (value->ty != tSTRING)
        return spline_node(value, points, node2(tCATMULL_ROM, tFLOAT, nullptr, nullptr));
    tree* basis = node2(tSPLINEEXPR, tFLOAT, value, nullptr);
    // The list holds the last argument at its head, so the first one is at its far end.
    if (points->kids[0] == nullptr)
        return spline_node(points->kids[1], nullptr, basis);
    tree* n = points;
    while (n->kids[0]->kids[0] != nullptr)
        n = n->kids[0];
    tree* first = n->kids[0]->kids[1];
    n->kids[0] = nullptr;
    return spline_node(first, points, basis);
}

tree* spline_basis_fn(int basis_index, tree* value, tree* points)
{
    const char* text = getstring(basis_index);
    for (const basis_name& b : spline_bases)
        if (std::strcmp(b.text, text) == 0)
            return spline_node(value, points, node2(b.token, tFLOAT, nullptr, nullptr));
    yyerror("wrong spline type\n");
}

// Calls that are known but not compiled. The arguments have been parsed; nothing else is
// looked at.
tree* not_implemented(int op)
{
    switch (op) {
    case tDU: yyerror("Du not implemented");
    case tDV: yyerror("Dv not implemented");
    case tDERIV: yyerror("Deriv not implemented");
    case tATMOSPHERE: yyerror("atmosphere not implemented");
    case tDISPLACEMENT: yyerror("displacement not implemented");
    case tSURFACE: yyerror("surface not implemented");
    case tAREA: yyerror("area not implemented");
    default: yyerror("calculatenormal not implemented");
    }
}

// lightsource compiles to nothing: a statement of it emits no code, and it has no value.
tree* lightsource_fn(const source_range& keyword)
{
    tree* t = node2(tNULLOP, tFLOAT, nullptr, nullptr);
    diag_details details;
    details.at = &keyword;
    warning_about("lightsource not implemented", details);
    return t;
}

tree* builtin_value(tree* call)
{
    if (call->op == tNULLOP)
        yyerror("lightsource can not be used as a value");
    return call;
}
