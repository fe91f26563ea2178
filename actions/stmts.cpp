// Actions of the statements. Each statement lays its code into the buffer the moment it is
// reduced, so a condition stands before its body; forward jumps carry operand 0 and are
// patched through jump lists. A statement hands the jumps that must land after it to its
// statement list; break and continue jumps go to the loop records and are patched when the
// loop closes.
#include <cstdio>

#include "actions.h"
#include "diag.h"
#include "gener.h"
#include "gram.hpp"
#include "lines.h"
#include "opcodes.h"
#include "shdrglob.h"
#include "syms.h"

int illum_op = oILLUM1;

void stmts_init()
{
    illum_op = oILLUM1;
}

static patch pending(ilist* jumps)
{
    return patch{nullptr, nullptr, jumps};
}

// A forward jump: its operand follows the opcode byte and is patched later.
static ilist* forward_jump(int op)
{
    ilist* cell = mkilist(get_dot() + 1);
    emit2(op, 0);
    return cell;
}

// The machine has no instruction that pops a string; a string value is refused before this.
static void emit_pop(int type)
{
    if (type == tFLOAT)
        emit1(oPOP);
    else if (istriple(type))
        emit1(oPOP3);
}

// An expression whose value nobody uses: an assignment leaves nothing, anything else is
// popped, so the stack does not grow with every pass of a loop. The machine has no
// instruction that pops a string.
static void emit_discarded(tree* t)
{
    if (t->ty == tSTRING && !is_assignment(t))
        error_at(t->range, "Illegal type of expression in 'for'");
    emit(t);
    if (!is_assignment(t))
        emit_pop(t->ty);
}

// The statement of an if, else, loop or illuminance body starts here (the token the parser reads
// next); it is one statement of the line table even without braces.
int body_start()
{
    lines_begin_body();
    return get_dot();
}

// if and if-else.

patch else_jump()
{
    lines_end_body();
    return pending(forward_jump(oJMP));
}

patch if_stmt(tree* cond, patch then_stmt)
{
    lines_end_body();
    return pending(merge(cond->tree_patch.falselist, then_stmt.next_patch));
}

patch if_else_stmt(tree* cond, patch then_stmt, patch else_jmp, int else_start, patch else_stmt)
{
    lines_end_body();
    backpatch(cond->tree_patch.falselist, else_start);
    return pending(merge(merge(then_stmt.next_patch, else_jmp.next_patch), else_stmt.next_patch));
}

// Loops. The loop top is where the condition's code begins.

int for_init(tree* init)
{
    start_loop();
    emit_discarded(init);
    return get_dot();
}

int while_head()
{
    start_loop();
    return get_dot();
}

// The increments stand after the body: the continue target. The list holds them last first,
// which is the order they run in.
patch for_stmt(int top, tree* cond, tree* incr, patch body)
{
    lines_end_body();
    backpatch(body.next_patch, get_dot());
    set_continue();
    for (tree* n = incr; n != nullptr; n = n->kids[0])
        emit_discarded(n->kids[1]);
    emit2(oJMP, top);
    set_break();
    end_loop();
    return pending(cond->tree_patch.falselist);
}

patch while_stmt(int top, tree* cond, patch body)
{
    lines_end_body();
    backpatch(body.next_patch, get_dot());
    set_continue();
    emit2(oJMP, top);
    set_break();
    end_loop();
    return pending(cond->tree_patch.falselist);
}

// break and continue. A level counts outward from the innermost open loop; inside a helper
// function only the loops opened in that function count, since the function's code is copied
// to wherever it is called.

static int loops_in_reach()
{
    func_tree* f = enclosing_function();
    return loop_count - (f != nullptr ? f->loop_base : -1);
}

static patch loop_jump(int level_const, bool is_break)
{
    int level = 1;
    if (level_const >= 0) {
        double value = getfloat(level_const);
        if (!(value >= 1))
            yyerror(is_break ? "Break level must be at least 1" : "Continue level must be at least 1");
        level = value > MAX_LOOPS ? MAX_LOOPS + 1 : static_cast<int>(value);
    }
    ilist* cell = forward_jump(oJMP);
    bool reached =
        level <= loops_in_reach() && (is_break ? reg_break(cell, level) : reg_continue(cell, level));
    if (!reached) {
        if (is_break)
            yyerror(level_const < 0 ? "Break statement outside of loop"
                                    : "Break statement count exceeds nested loop count");
        yyerror(level_const < 0 ? "Continue statement outside of loop"
                                : "Continue statement value exceeds nested loop count");
    }
    return pending(nullptr);
}

patch break_stmt(int level_const)
{
    return loop_jump(level_const, true);
}

patch continue_stmt(int level_const)
{
    return loop_jump(level_const, false);
}

// return. In a helper function it records the function's value and emits nothing: every call
// evaluates a copy of it after the copied body. In an iso_function shader it stores the value
// into iso_val.

void return_expr_begin()
{
    func_tree* f = enclosing_function();
    if (f != nullptr) {
        if (f->type == tVOID)
            yyerror("return statement in void function");
        cur_type = f->type;
    } else if (shadertype != 1) {
        yyerror("return statement not in function scope");
    }
}

static void record_return(func_tree* f, tree* value, const source_range& keyword)
{
    if (f->func_code == nullptr) {
        f->func_code = value;
        return;
    }
    diag_details details;
    details.at = &keyword;
    warning_about("multiple return statements are not supported", details);
}

patch return_stmt(tree* value, const source_range& keyword)
{
    func_tree* f = enclosing_function();
    if (f != nullptr) {
        if (assigntype(f->type, value->ty) != f->type)
            yyerror("Illegal type in return statement");
        record_return(f, promote(f->type, value), keyword);
        return pending(nullptr);
    }
    tree* iso_val = constnode(tFLOAT, builtin_offset("iso_val"));
    if (value->ty != tFLOAT)
        yyerror("iso shader should return float type");
    emit(node2('=', tFLOAT, iso_val, value));
    is_iso_shader_ret_val = 1;
    return pending(nullptr);
}

void return_string_begin()
{
    func_tree* f = enclosing_function();
    if (f == nullptr)
        yyerror("return statement not in function scope");
    if (f->type != tSTRING)
        yyerror("wrong return type in function");
    cur_type = f->type;
}

patch return_string_stmt(int string_index, const source_range& keyword)
{
    tree* value = constnode(tSTRING, string_index);
    func_tree* f = enclosing_function();
    if (assigntype(f->type, tSTRING) != f->type)
        yyerror("Illegal type in return statement");
    record_return(f, value, keyword);
    return pending(nullptr);
}

// Expression statements.

patch assign_stmt(tree* assignment)
{
    emit(assignment);
    return pending(nullptr);
}

// A call used as a statement runs the copied body; its return expression is not evaluated.
patch call_stmt(tree* call)
{
    func_tree* f = bind_call(call);
    lines_begin_inline(call);
    insert_function(f);
    lines_end_inline();
    return pending(nullptr);
}

// The value of a built-in used as a statement is popped. lightsource pushes none.
patch builtin_stmt(tree* call)
{
    if (call->op == tNULLOP)
        return pending(nullptr);
    emit(call);
    emit_pop(call->ty);
    return pending(nullptr);
}

// printf. The arguments are pushed last first, so the first ends on top; the second operand
// counts their float slots.

static patch printf_call(int format_index, tree* args)
{
    if (args != nullptr)
        emit(args);
    emit3(oPRINTF, format_index, tlen(args));
    return pending(nullptr);
}

// Only a string variable or parameter names a string index that the format operand can carry.
patch printf_stmt(tree* format, tree* args)
{
    if (format->ty != tSTRING || format->op != tSTRING)
        error_at(format->range, "printf requires string constant");
    return printf_call(format->off, args);
}

patch printf_const_stmt(int format_index, tree* args)
{
    return printf_call(format_index, args);
}

// Component setters.

patch set_component_stmt(int op, tree* target, tree* value)
{
    if (!isgeomtriple(target->ty) || value->ty != tFLOAT) {
        yyerror(op == tSETXCOMP   ? "Illegal type for 'setxcomp'"
                : op == tSETYCOMP ? "Illegal type for 'setycomp'"
                                  : "Illegal type for 'setzcomp'");
    }
    emit(node2(op, target->ty, target, value));
    return pending(nullptr);
}

// A constant index chooses the component at compile time.
patch setcomp_stmt(tree* target, tree* index, tree* value)
{
    if (!istriple(target->ty))
        error_at(target->range, "Illegal variable type for 'setcomp'");
    if (index->ty != tFLOAT || value->ty != tFLOAT)
        yyerror("Illegal index or value for 'setcomp'");
    tree* set;
    if (index->op == tFLOAT && is_number_constant(index->off)) {
        double component = getfloat(index->off);
        int op = component == 0 ? tSETXCOMP : component == 1 ? tSETYCOMP : component == 2 ? tSETZCOMP : 0;
        if (op == 0)
            error_at(index->range, "Invalid index value in 'setcomp'");
        set = node2(op, target->ty, target, value);
    } else {
        set = node3(tSETCOMP, target->ty, target, value, index);
    }
    emit(set);
    return pending(nullptr);
}

// illuminance. The arguments are pushed once before the loop; the head instruction runs the
// body once per light and then falls through to the exit jump:
//   H: illum D; jmp X; D: body; jmp H; X:

void illuminance_args(tree* position, tree* axis, tree* angle)
{
    emit_value(position);
    if (axis != nullptr) {
        emit_value(axis);
        emit_value(angle);
    }
    start_illuminance();
    illum_op = axis != nullptr ? oILLUM3 : oILLUM1;
}

patch illuminance_head()
{
    ilist* head = forward_jump(illum_op);
    ilist* exit = forward_jump(oJMP);
    lines_begin_body();
    return patch{head, exit, nullptr};
}

// The arguments are checked only here, after the body.
patch illuminance_stmt(tree* position, tree* axis, tree* angle, int head, patch jumps, int body, patch stmt)
{
    lines_end_body();
    if (axis == nullptr) {
        if (!isgeomtriple(position->ty))
            error_at(position->range, "Invalid position expression in 'illuminance'");
    } else {
        if (!isgeomtriple(position->ty))
            error_at(position->range, "Invalid position in 'illuminance'");
        if (!isgeomtriple(axis->ty))
            error_at(axis->range, "Invalid axis expression  in 'illuminance'");
        if (angle->ty != tFLOAT)
            error_at(angle->range, "Invalid angle expression in 'illuminance'");
    }
    backpatch(stmt.next_patch, get_dot());
    backpatch(jumps.truelist, body);
    emit2(oJMP, head);
    backpatch(jumps.falselist, get_dot());
    end_illuminance();
    return pending(nullptr);
}

// fresnel computes the reflection and transmission coefficients (and, in the long form, the
// reflected and transmitted directions) and stores them into its targets.
patch fresnel_stmt(tree* dir, tree* normal, tree* eta, tree* kr, tree* kt, tree* refl, tree* trans)
{
    if (!isgeomtriple(dir->ty))
        error_at(dir->range, "Invalid direction component type in 'fresnel'");
    if (!isgeomtriple(normal->ty))
        error_at(normal->range, "Invalid  normal component type in 'fresnel'");
    if (eta->ty != tFLOAT)
        error_at(eta->range, "Invalid refraction type in 'fresnel'");
    if (kr->ty != tFLOAT)
        error_at(kr->range, "Invalid reflection coefficent type in 'fresnel'");
    if (kt->ty != tFLOAT)
        error_at(kt->range, "Invalid transmittance coefficent type in 'fresnel'");
    if (refl != nullptr) {
        if (!isgeomtriple(refl->ty))
            error_at(refl->range, "Invalid reflected vector type in 'fresnel'");
        if (!isgeomtriple(trans->ty))
            error_at(trans->range, "Invalid transmitted vector type in 'fresnel'");
    }
    emit_value(dir);
    emit_value(normal);
    emit_value(eta);
    emit(refl != nullptr ? node4(tFRESNEL, tFLOAT, kr, kt, refl, trans) : node2(tFRESNEL, tFLOAT, kr, kt));
    return pending(nullptr);
}

patch empty_stmt()
{
    return pending(nullptr);
}
