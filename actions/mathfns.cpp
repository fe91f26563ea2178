// Actions of the math, geometry and noise built-ins. Each checks its argument trees, reports
// the first wrong one and builds one node for the call; emission pushes the arguments and
// appends the instruction named like the node's op. Built-ins that work on floats and on
// triples pick their variant from the first argument (min, max, clamp, mix) or from the
// context type (noise, cellnoise, pnoise, random).
#include <string>

#include "actions.h"
#include "diag.h"
#include "gener.h"
#include "gram.hpp"
#include "s_dump.h"
#include "shdrglob.h"
#include "syms.h"

// The name a built-in has in the language, for its messages.
static const char* builtin_name(int op)
{
    switch (op) {
    case tSIN: return "sin";
    case tASIN: return "asin";
    case tCOS: return "cos";
    case tACOS: return "acos";
    case tTAN: return "tan";
    case tATAN:
    case tATAN2: return "atan";
    case tRADIANS: return "radians";
    case tDEGREES: return "degrees";
    case tSQRT: return "sqrt";
    case tSQR: return "sqr";
    case tINVSQRT: return "inversesqrt";
    case tPOW: return "pow";
    case tEXP: return "exp";
    case tLOG: return "log";
    case tMOD: return "mod";
    case tABS: return "abs";
    case tSIGN: return "sign";
    case tMIN: return "min";
    case tMAX: return "max";
    case tCEIL: return "ceil";
    case tFLOOR: return "floor";
    case tROUND: return "round";
    case tSTEP: return "step";
    case tXCOMP: return "xcomp";
    case tYCOMP: return "ycomp";
    case tZCOMP: return "zcomp";
    case tNOISE: return "noise";
    case tCELLNOISE: return "cellnoise";
    default: return "?";
    }
}

[[noreturn]] static void refuse(const char* format, int op)
{
    std::string message = format;
    message.replace(message.find("%s"), 2, builtin_name(op));
    yyerror(message.c_str());
}

tree* float_fn1(int op, tree* a)
{
    if (a->ty != tFLOAT)
        refuse("Illegal type for '%s'", op);
    return node2(op, tFLOAT, a, nullptr);
}

// log(a, b) keeps the op tLOG: its second kid makes emission choose the two-argument form.
tree* float_fn2(int op, tree* a, tree* b)
{
    if (a->ty != tFLOAT || b->ty != tFLOAT)
        refuse("Illegal type for '%s'", op);
    return node2(op, tFLOAT, a, b);
}

// All arguments must have the size of the first: floats for the float form; triples, or floats
// promoted to triples, for the triple form. The third and later arguments must also agree
// among themselves.
tree* min_max_fn(int op, tree* a, tree* b, tree* more)
{
    if (more != nullptr)
        check_list_args(more);
    if (a->ty == tFLOAT) {
        if (b->ty != tFLOAT || (more != nullptr && more->ty != tFLOAT))
            refuse("Illegal type for '%s'", op);
        return node3(op, tFLOAT, a, b, more);
    }
    if (!istriple(a->ty))
        refuse("Illegal type for '%s'", op);
    auto fits = [](const tree* t) { return t->ty == tFLOAT || istriple(t->ty); };
    if (!fits(b))
        refuse("Illegal type for '%s'", op);
    b = promote(a->ty, b);
    for (tree* n = more; n != nullptr; n = n->kids[0]) {
        if (!fits(n->kids[1]))
            refuse("Illegal type for '%s'", op);
        n->kids[1] = promote(a->ty, n->kids[1]);
    }
    return node3(op == tMIN ? tMIN3 : tMAX3, a->ty, a, b, more);
}

// Strings have no clamp instruction. The message names the first argument whose type
// differs from the value's.
tree* clamp_fn(tree* a, tree* lo, tree* hi)
{
    if (a->ty != lo->ty || a->ty != hi->ty || !(a->ty == tFLOAT || istriple(a->ty))) {
        const tree* odd = !(a->ty == tFLOAT || istriple(a->ty)) ? a : a->ty != lo->ty ? lo : hi;
        diag_details details;
        details.at = &odd->range;
        details.detail = type_to_string(a->ty);
        if (odd != a)
            details.detail = details.detail + " and " + type_to_string(odd->ty);
        error_about("Incompatible types for 'clamp'", details);
    }
    return node3(a->ty == tFLOAT ? tCLAMP : tCLAMP3, a->ty, a, lo, hi);
}

tree* smoothstep_fn(tree* a, tree* b, tree* c)
{
    if (a->ty != tFLOAT || b->ty != tFLOAT || c->ty != tFLOAT)
        yyerror("Illegal type for 'smoothstep'");
    return node3(tSMOOTHSTEP, tFLOAT, a, b, c);
}

tree* component_fn(int op, tree* a)
{
    if (!isgeomtriple(a->ty))
        refuse("Illegal type for '%s'", op);
    return node2(op, tFLOAT, a, nullptr);
}

// comp takes a component of a colour; a constant index compiles to the extractor of that
// component.
tree* comp_fn(tree* a, tree* index)
{
    if (a->ty != tCOLOR)
        error_at(a->range, "Illegal type for 1st parameter in  'comp'");
    if (index->ty != tFLOAT)
        error_at(index->range, "Illegal index type for 'comp'");
    if (index->op == tFLOAT && is_number_constant(index->off)) {
        double component = getfloat(index->off);
        if (component == 0)
            return node2(tXCOMP, tFLOAT, a, nullptr);
        if (component == 1)
            return node2(tYCOMP, tFLOAT, a, nullptr);
        if (component == 2)
            return node2(tZCOMP, tFLOAT, a, nullptr);
        error_at(index->range, "Illegal index value for 'comp'");
    }
    return node2(tCOMP, tFLOAT, a, index);
}

tree* length_fn(tree* a)
{
    if (!isgeomtriple(a->ty))
        yyerror("Illegal type for 'length'");
    return node2(tLENGTH, tFLOAT, a, nullptr);
}

tree* distance_fn(tree* a, tree* b)
{
    if (!isgeomtriple(a->ty) || !isgeomtriple(b->ty))
        yyerror("Illegal type for 'distance'");
    if (a->ty != b->ty)
        warning("Different types in distance function");
    return node2(tDISTANCE, tFLOAT, a, b);
}

// The result is a point whatever the argument is.
tree* normalize_fn(tree* a)
{
    if (!isgeomtriple(a->ty))
        yyerror("Illegal type for 'normalize'");
    return node2(tNORMALIZE, tPOINT, a, nullptr);
}

// The two-argument form supplies the geometric normal: the newest declaration named Ng, the
// built-in unless the shader declares its own.
tree* faceforward_fn(tree* a, tree* b, tree* c)
{
    sym* ng = nullptr;
    if (c == nullptr) {
        ng = lookup_prev_decl("Ng");
        c = constnode(ng->type, ng->offset);
    }
    if (!isgeomtriple(a->ty) || !isgeomtriple(b->ty) || !isgeomtriple(c->ty))
        yyerror("Illegal type for 'faceforward'");
    if (ng != nullptr)
        use_sym(ng);
    return node3(tFACEFORWARD, a->ty, a, b, c);
}

tree* reflect_fn(tree* a, tree* b)
{
    if (!isgeomtriple(a->ty) || !isgeomtriple(b->ty))
        yyerror("Illegal type for 'reflect'");
    return node2(tREFLECT, a->ty, a, b);
}

tree* refract_fn(tree* a, tree* b, tree* c)
{
    if (!isgeomtriple(a->ty) || !isgeomtriple(b->ty) || c->ty != tFLOAT)
        yyerror("Illegal type for 'refract'");
    return node3(tREFRACT, tPOINT, a, b, c);
}

tree* mix_fn(tree* a, tree* b, tree* t)
{
    if (t->ty != tFLOAT)
        error_at(t->range, "Illegal interpolation value type for 'mix'");
    if (a->ty == tFLOAT) {
        if (b->ty != tFLOAT)
            error_at(b->range, "Incompatible type for second parameter in 'mix'");
        return node3(tMIX, tFLOAT, a, b, t);
    }
    if (!istriple(a->ty))
        yyerror("Invalid first parameter type in 'mix'");
    if (b->ty != tFLOAT && !istriple(b->ty))
        yyerror("Invalid second parameter type in 'mix'");
    return node3(tMIX3, a->ty, a, promote(a->ty, b), t);
}

// The typed built-ins take their variant from the context type th; the position decides the
// dimension operand of the instruction, so it must be a float or a triple.

tree* noise_fn(int op, int context_type, tree* x, tree* y)
{
    if (x->ty != tFLOAT && !istriple(x->ty))
        refuse("Illegal position type for '%s'", op);
    if (y != nullptr && y->ty != tFLOAT)
        refuse("Invalid 2nd argument type for '%s'", op);
    if (context_type == tFLOAT)
        return node2(op, tFLOAT, x, y);
    if (!istriple(context_type))
        refuse("Invalid context type for '%s'", op);
    return node2(op == tNOISE ? tNOISE3 : tCELLNOISE3, context_type, x, y);
}

// pnoise(p, period) and pnoise(p, t, period of p, period of t).
tree* pnoise_fn(int context_type, tree* p, tree* second, tree* third, tree* fourth)
{
    int op = context_type == tFLOAT ? tPNOISE : istriple(context_type) ? tPNOISE3 : 0;
    if (op == 0)
        yyerror("Invalid conversion in 'pnoise'");
    if (third == nullptr) {
        tree* q = second;
        if (p->ty == tFLOAT) {
            if (q->ty != tFLOAT)
                yyerror("Incompatible parameter types in 'pnoise'");
        } else if (istriple(p->ty)) {
            if (q->ty != tFLOAT && !istriple(q->ty))
                yyerror("Invalid parameter type in 'pnoise'");
            q = promote(p->ty, q);
        } else {
            yyerror("Invalid parameter in 'pnoise'");
        }
        return node2(op, context_type, p, q);
    }
    tree* t = second;
    tree* q = third;
    tree* r = fourth;
    if (p->ty == tFLOAT) {
        if (t->ty != tFLOAT || q->ty != tFLOAT || r->ty != tFLOAT)
            yyerror("Incompatible parameter types in 'pnoise'");
    } else if (istriple(p->ty)) {
        if (t->ty != tFLOAT || r->ty != tFLOAT || (q->ty != tFLOAT && !istriple(q->ty)))
            yyerror("Invalid parameter type in 'pnoise'");
        q = promote(p->ty, q);
    } else {
        yyerror("Invalid parameter in 'pnoise'");
    }
    return node4(op, context_type, p, t, q, r);
}

tree* random_fn(int context_type)
{
    if (istriple(context_type))
        return node2(tRANDOM3, context_type, nullptr, nullptr);
    return node2(tRANDOM, tFLOAT, nullptr, nullptr);
}
