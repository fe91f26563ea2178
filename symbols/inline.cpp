// Calls of helper functions. A helper function never runs as a subroutine: each call binds its
// arguments to the parameters, receives a copy of the function's compiled body with every
// parameter reference redirected to its argument, and then evaluates a copy of the recorded
// return expression. Variables are passed by reference (the copy addresses their storage),
// constants and computed values by value (their code stores them into the parameter's slot).
#include <vector>

#include "diag.h"
#include "gener.h"
#include "gram.hpp"
#include "lines.h"
#include "opcodes.h"
#include "shdrglob.h"
#include "syms.h"

// Functions whose return expression is being emitted, innermost last. A function nested in
// one of them may read its parameters through extern, and a call of it there must see the
// enclosing call's bindings.
static std::vector<func_tree*> active_calls;

static bool is_leaf(const tree* t)
{
    return t->op >= tFLOAT && t->op <= tSTRING;
}

static bool is_element(const tree* t)
{
    return t->op == tINDEX || t->op == tINDEX3;
}

static bool calls_function(const tree* t, const func_tree* f)
{
    if (t == nullptr)
        return false;
    if (t->op == tFUNCTION && t->off == f->code_start)
        return true;
    for (const tree* kid : t->kids)
        if (calls_function(kid, f))
            return true;
    return false;
}

// The parameter of f that a storage operand refers to and that is bound by reference for
// the current call. String operands name string indices, all others storage offsets, so a
// string parameter never captures a variable at the same number.
static func_param* bound_param(const func_tree* f, int operand, bool string_operand)
{
    for (func_param* p = f->first_param; p != nullptr; p = p->next_param) {
        sym* s = p->param;
        if (s->offset == operand && (s->type == tSTRING) == string_operand && s->repl_offset >= 0)
            return p;
    }
    return nullptr;
}

// The binding for an operand: the called function's own parameters first, then those of the
// enclosing calls whose return expressions are being emitted.
static func_param* find_binding(const func_tree* f, int operand, bool string_operand)
{
    func_param* p = bound_param(f, operand, string_operand);
    for (auto it = active_calls.rbegin(); p == nullptr && it != active_calls.rend(); ++it)
        p = bound_param(*it, operand, string_operand);
    return p;
}

static bool is_whole_array(const tree* arg, int min_dim)
{
    if (!is_leaf(arg) || arg->ty == tSTRING)
        return false;
    sym* s = getsym(arg->off);
    if (s == nullptr || s->offset != arg->off || (s->dim >= 0 && s->dim <= 1))
        return false;
    return s->dim < 0 || min_dim <= 0 || s->dim >= min_dim;
}

// Variables and array elements are passed by reference; a float variable for a triple
// parameter is promoted, so it goes by value like a float constant.
static bool by_reference(const sym* param, const tree* arg)
{
    if (!(is_leaf(arg) || is_element(arg)) || arg->off < 0)
        return false;
    bool constant = arg->ty == tSTRING ? is_string_constant(arg->off) : is_number_constant(arg->off);
    if (constant)
        return false;
    return !(istriple(param->type) && arg->ty == tFLOAT);
}

static tree* copy_node(const tree* value, const func_param* param, const tree* list)
{
    tree* v = node2(list->op, list->ty, nullptr, const_cast<tree*>(value));
    return promote(param->param->type, v);
}

static void store_parameter(const func_param* p)
{
    sym* s = p->param;
    emit1(s->type == tFLOAT ? oASSIGN : s->type == tSTRING ? oASSIGNS : oASSIGN3);
    emitshort(s->offset);
}

// One argument of a call with the parameter it goes to.
struct pairing {
    func_param* param;  // the parameter
    tree* list;         // the list node whose kids[1] is the argument
    bool by_ref;        // bound to the argument's storage rather than copied
};

static std::vector<pairing> pair_arguments(func_tree* f, tree* call)
{
    std::vector<pairing> pairs;
    func_param* p = f->first_param;
    tree* l = call->kids[1];
    for (; p != nullptr && l != nullptr; p = p->next_param, l = l->kids[0]) {
        sym* s = p->param;
        tree* arg = l->kids[1];
        if (assigntype(s->type, l->ty) != s->type)
            error_at(arg->range, "parameter types don't match");
        if (s->dim != 1 && !is_whole_array(arg, s->dim))
            error_at(arg->range, "Array parameter requires an array");
        pairs.push_back({p, l, by_reference(s, arg)});
    }
    if (p != nullptr || l != nullptr)
        error_at(call->range, "formal and actual parameter count does not match");
    return pairs;
}

// By-value arguments are evaluated before any parameter is bound. When one of them calls
// this same function, that inner call stores into these parameters' slots and rebinds
// them, so all values are pushed first and stored afterwards.
static void pass_by_value(func_tree* f, const std::vector<pairing>& pairs)
{
    bool deferred = false;
    for (const pairing& pr : pairs)
        if (!pr.by_ref && calls_function(pr.list->kids[1], f))
            deferred = true;
    std::vector<const func_param*> pushed;
    for (const pairing& pr : pairs) {
        if (pr.by_ref || (pr.param->param->flags & sym_used) == 0)
            continue;
        tree* value = copy_node(pr.list->kids[1], pr.param, pr.list);
        sym* s = pr.param->param;
        if (deferred) {
            emit_value(value);
            pushed.push_back(pr.param);
        } else {
            emit(node2('P', s->type, constnode(s->type, s->offset), value));
        }
    }
    for (auto it = pushed.rbegin(); it != pushed.rend(); ++it)
        store_parameter(*it);
}

// The copied body reads a by-reference argument's own storage (an element through its index);
// a by-value parameter keeps its own slot.
static void bind_arguments(const std::vector<pairing>& pairs)
{
    for (const pairing& pr : pairs) {
        sym* s = pr.param->param;
        tree* arg = pr.list->kids[1];
        if (!pr.by_ref) {
            s->repl_offset = -1;
            pr.param->array_index = nullptr;
            continue;
        }
        pr.param->array_index = is_element(arg) ? arg : nullptr;
        s->repl_offset = arg->off;
        if ((s->flags & sym_output) != 0) {
            sym* target = arg->ty == tSTRING ? get_string_sym(arg->off) : getsym(arg->off);
            if (target != nullptr && (target->flags & sym_func_param) != 0 &&
                (target->flags & sym_output) == 0)
                yyerror("passing non-modifiable parameter as output");
        }
    }
}

void check_params(func_tree* f, tree* call)
{
    std::vector<pairing> pairs = pair_arguments(f, call);
    pass_by_value(f, pairs);
    bind_arguments(pairs);
}

static tree* copy_tree(const func_tree* f, const tree* t)
{
    if (t == nullptr)
        return nullptr;
    tree* c = node4(t->op, t->ty, copy_tree(f, t->kids[0]), copy_tree(f, t->kids[1]),
                    copy_tree(f, t->kids[2]), copy_tree(f, t->kids[3]));
    c->off = t->off;
    c->range = t->range;
    lines_copy_node(t, c);
    if (is_leaf(t) || is_element(t)) {
        func_param* p = find_binding(f, t->off, t->ty == tSTRING);
        if (p != nullptr) {
            if (is_leaf(t) && p->array_index != nullptr)
                return p->array_index;
            c->off = p->param->repl_offset;
        }
    }
    return c;
}

tree* fix_ret_expr(func_tree* f, tree* t)
{
    return copy_tree(f, t);
}

// A storage instruction of the body, its operand redirected to a bound argument; an array
// element argument gets its index code and the index prefix in front.
static void copy_storage_op(func_tree* f, int pos)
{
    int op = code[pos];
    int operand = read_operand(code, pos + 1);
    func_param* p = find_binding(f, operand, is_string_op(op) != 0);
    if (p != nullptr) {
        tree* element = p->array_index;
        if (element != nullptr) {
            emit_value(element->kids[0]);
            bool setter = op == oSETCOMP || op == oSETXCOMP || op == oSETYCOMP || op == oSETZCOMP;
            emit1(!setter && istriple(element->ty) ? oARR3 : oARR);
        }
        operand = p->param->repl_offset;
    }
    int to = get_dot();
    emit1(op);
    emitshort(operand);
    for (int i = 3; i < get_op(op)->size; i++)
        emit1(code[pos + i]);
    lines_copy_code(pos, to, get_dot() - to);
}

void insert_function(func_tree* f)
{
    int body = f->code_start + 1;
    int end = f->code_end;
    // New position of every instruction start of the body (and of its end), for the branches.
    std::vector<int> moved(end - body + 1, -1);
    std::vector<int> branches;  // operand positions of the copied branches
    int pos = body;
    while (pos < end) {
        int op = code[pos];
        moved[pos - body] = get_dot();
        if (op == oFSTART) {
            int after = body_end(code, pos, get_dot());
            for (int p = pos; p < after && p < end; p++)
                moved[p - body] = get_dot();
            pos = after;
            continue;
        }
        int size = get_op(op)->size;
        if (is_offset_op(op)) {
            copy_storage_op(f, pos);
        } else if (is_branch_op(op)) {
            emit1(op);
            branches.push_back(get_dot());
            emitshort(read_operand(code, pos + 1));
            lines_copy_code(pos, get_dot() - size, size);
        } else {
            for (int i = 0; i < size; i++)
                emit1(code[pos + i]);
            lines_copy_code(pos, get_dot() - size, size);
        }
        pos += size;
    }
    moved[end - body] = get_dot();
    for (int operand : branches) {
        int target = read_operand(code, operand);
        if (target >= body && target <= end && moved[target - body] >= 0)
            storeshort(operand, moved[target - body]);
    }
}

func_tree* bind_call(tree* call)
{
    func_tree* f = get_function_by_offset(call->off);
    if (f == nullptr)
        yyerror("Function not found");
    check_params(f, call);
    return f;
}

void emit_helper_call(tree* call)
{
    func_tree* f = bind_call(call);
    tree* value = f->func_code != nullptr ? fix_ret_expr(f, f->func_code) : nullptr;
    lines_begin_inline(call);
    insert_function(f);
    if (value == nullptr)
        yyerror("Function has no return value");
    active_calls.push_back(f);
    lines_begin_return(value);
    emit_value(value);
    lines_end_return();
    active_calls.pop_back();
    lines_end_inline();
}

void inline_init()
{
    active_calls.clear();
}
