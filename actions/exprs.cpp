// Actions of the expression rules: constants, identifiers and array elements, assignments,
// casts with the type stack and their colour and point spaces, the arithmetic, dot and cross
// operators, relations and their connectives, the conditional expression and the triple
// constructor. They check types and build trees; only conditions are emitted here, the moment
// they are complete, so that a statement's condition stands before its body.
#include <cstring>
#include <string>

#include "actions.h"
#include "diag.h"
#include "gener.h"
#include "gram.hpp"
#include "s_dump.h"
#include "shdrglob.h"
#include "syms.h"

unsigned short type_stack[TYPE_STACK_SIZE];
int type_stack_top = 0;

void exprs_init()
{
    for (unsigned short& t : type_stack)
        t = 0;
    type_stack_top = 0;
}

int type_context()
{
    if (cur_type == tFLOAT || cur_type == tSTRING || istriple(cur_type))
        return cur_type;
    return tFLOAT;
}

// Space names.

struct space_name {
    const char* text;  // the constant as written, double quotes included
    int token;
};

static const space_name color_spaces[] = {
    {"\"rgb\"", tCSRGB}, {"\"hsv\"", tCSHSV},  {"\"hsl\"", tCSHSL}, {"\"xyz\"", tCSXYZ},
    {"\"XYZ\"", tCSXYZ}, {"\"xyY\"", tCSXY_Y}, {"\"YIQ\"", tCSYIQ},
};

static const space_name point_spaces[] = {
    {"\"raster\"", tPSRASTER},   {"\"screen\"", tPSSCREEN}, {"\"camera\"", tPSCAMERA},
    {"\"world\"", tPSWORLD},     {"\"object\"", tPSOBJECT}, {"\"shader\"", tPSSHADER},
    {"\"current\"", tPSCURRENT}, {"\"NDC\"", tPSNDC},
};

// A space named by a constant becomes that space's token; one named by a string variable
// travels as the string, in a node of its own.
template <int N>
static tree* space_const(const space_name (&table)[N], int string_index, int type, const char* message)
{
    const char* text = getstring(string_index);
    for (const space_name& s : table)
        if (std::strcmp(s.text, text) == 0)
            return node2(s.token, type, nullptr, nullptr);
    yyerror(message);
}

static tree* space_expr(tree* name, int op, int type, const char* message)
{
    if (name->ty != tSTRING)
        error_at(name->range, message);
    return node2(op, type, name, nullptr);
}

tree* color_space_const(int string_index)
{
    return space_const(color_spaces, string_index, tCOLOR, "wrong color space\n");
}

tree* color_space_expr(tree* name)
{
    return space_expr(name, tCSEXPR, tCOLOR, "wrong type for color space");
}

tree* point_space_const(int string_index)
{
    return space_const(point_spaces, string_index, tPOINT, "wrong point space\n");
}

tree* point_space_expr(tree* name)
{
    return space_expr(name, tPSEXPR, tPOINT, "wrong type for point space");
}

// Calls of helper functions and lists. Lists are built with the last element at the head.

tree* call_expr(char* name, tree* args)
{
    func_tree* f = get_function(name);
    if (f == nullptr)
        undefined_function(name);
    if (f->code_end == 0)
        yyerror("nested function can not call outer function");
    tree* call = node2(tFUNCTION, f->type, nullptr, args);
    call->off = f->code_start;
    return call;
}

tree* list_append(tree* list, tree* element)
{
    return node2(',', element->ty, list, element);
}

tree* arg_list(tree* list, tree* last)
{
    return node2('F', last->ty, list, last);
}

tree* comma_list(tree* list, tree* element)
{
    return list_append(list, element);
}

// Assignments.

// A triple constructor on the right-hand side takes the target's type.
void assign_target_type(tree* target)
{
    cur_type = target->ty;
}

tree* assign_expr(tree* target, int op, tree* value)
{
    if (assigntype(target->ty, value->ty) != target->ty)
        yyerror("Illegal type in assignment");
    if (op != '=' && target->ty == tSTRING)
        yyerror("Illegal type in assignment");
    return node2(op, target->ty, target, promote(target->ty, value));
}

// Primaries.

tree* float_leaf(int offset)
{
    return constnode(tFLOAT, offset);
}

tree* pi_leaf()
{
    return node2(tPI, tFLOAT, nullptr, nullptr);
}

// The constructor has no type of its own: it takes the context type. Its first component is
// pushed last.
tree* triple_expr(tree* first, tree* second, tree* third)
{
    if (first->ty != tFLOAT || second->ty != tFLOAT || third->ty != tFLOAT)
        yyerror("Wrong type for triple expression.\n");
    return node3(tTRIPLEEXPR, cur_type, third, second, first);
}

// Casts. A cast saves the context type before its operand is read and restores it after.

void cast_begin(int type)
{
    type_stack[type_stack_top] = static_cast<unsigned short>(cur_type);
    type_stack_top++;
    if (type_stack_top == TYPE_STACK_SIZE)
        yyerror("Type stack overflow.");
    cur_type = type;
}

static void cast_end()
{
    type_stack_top--;
    if (type_stack_top < 0)
        yyerror("Type stack underflow.");
    cur_type = type_stack[type_stack_top];
}

tree* float_cast(tree* operand)
{
    if (operand->ty != tFLOAT)
        yyerror("illegal type conversion");
    if (operand->op == tTRIPLEEXPR)
        yyerror("illegal conversion from triple to float");
    cast_end();
    return operand;
}

// A float becomes a triple of the cast's type; a triple constructor read in a float context
// is relabelled instead.
static tree* promote_for_cast(int type, tree* operand)
{
    if (operand->ty != tFLOAT)
        return operand;
    if (operand->op == tTRIPLEEXPR) {
        warning("type conversion fixup is performed\n");
        operand->ty = type;
        return operand;
    }
    return promote(type, operand);
}

tree* triple_cast(int type, tree* operand)
{
    operand = promote_for_cast(type, operand);
    if (!istriple(operand->ty))
        yyerror("illegal type conversion");
    operand->ty = type;
    cast_end();
    return operand;
}

// color "space" x converts from the named space to rgb.
tree* color_space_cast(tree* space, tree* operand)
{
    operand = promote_for_cast(tCOLOR, operand);
    if (!istriple(operand->ty))
        yyerror("illegal type conversion");
    tree* rgb = node2(tCSRGB, tCOLOR, nullptr, nullptr);
    cast_end();
    return node3(tCTRANSFORM, tCOLOR, operand, rgb, space);
}

// point "space" x (and normal, vector) converts from the named space to the current one.
tree* point_space_cast(int type, tree* space, tree* operand)
{
    operand = promote_for_cast(type, operand);
    if (!istriple(operand->ty))
        yyerror("illegal type conversion");
    tree* current = node2(tPSCURRENT, type, nullptr, nullptr);
    int op = type == tPOINT ? tTRANSFORM : type == tNORMAL ? tNTRANSFORM : tVTRANSFORM;
    cast_end();
    return node3(op, type, operand, current, space);
}

// Operators.

// Whether "0 - x" can stand where "-x" stands: after an opening parenthesis, a comma, an
// assignment, a relation, a connective, "?", ":" or "return", nothing binds more tightly than
// the binary '-'.
static bool zero_minus_fits(const source_range& minus)
{
    source_position at = range_position(minus);
    std::string line;
    if (!read_source_line(at.file, at.line, &line) || at.column - 1 > static_cast<int>(line.size()))
        return false;
    std::string before = line.substr(0, static_cast<std::size_t>(at.column - 1));
    while (!before.empty() && (before.back() == ' ' || before.back() == '\t'))
        before.pop_back();
    if (before.empty())
        return false;
    if (std::strchr("(,=<>&|?:", before.back()) != nullptr)
        return true;
    std::size_t word =
        before.find_last_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
    return before.substr(word == std::string::npos ? 0 : word + 1) == "return";
}

// "-x" of a colour is "0 - x", which the binary '-' computes for any triple. The fix's title
// shows the operand as written when it is on one line.
static diag_fix zero_minus_fix(const source_range& minus, const source_range& operand_at)
{
    source_range sign = minus;
    sign.end_line = operand_at.line;
    sign.end_column = operand_at.column;
    sign.end_offset = operand_at.offset;
    source_position at = range_position(operand_at);
    std::string line;
    std::string operand = "...";
    if (at.end_line == at.line && read_source_line(at.file, at.line, &line) &&
        at.end_column <= static_cast<int>(line.size()) + 1)
        operand = line.substr(static_cast<std::size_t>(at.column - 1),
                              static_cast<std::size_t>(at.end_column - at.column));
    if (zero_minus_fits(minus))
        return {"write '0 - " + operand + "'", {{sign, "0 - "}}};
    source_range end = operand_at;
    end.line = end.end_line;
    end.column = end.end_column;
    end.offset = end.end_offset;
    return {"write '(0 - " + operand + ")'", {{sign, "(0 - "}, {end, ")"}}};
}

// A negated number literal is folded into a pooled constant of its own.
tree* negate_expr(tree* operand, const source_range& minus, const source_range& operand_at)
{
    if (operand->ty == tFLOAT) {
        if (operand->op == tFLOAT && is_number_constant(operand->off)) {
            operand->off = install_fconst(-getfloat(operand->off));
            operand->range = joined_range(minus, operand_at);
            return operand;
        }
        return node2(tUMINUS, tFLOAT, operand, nullptr);
    }
    if (isgeomtriple(operand->ty))
        return node2(tUMINUS, operand->ty, operand, nullptr);
    diag_details details;
    details.at = &minus;
    details.detail = type_to_string(operand->ty);
    if (operand->ty == tCOLOR)
        details.fixes.push_back(zero_minus_fix(minus, operand_at));
    error_about("Illegal type for unary '-'", details);
}

tree* dot_expr(tree* left, tree* right)
{
    if (isgeomtriple(left->ty) && isgeomtriple(right->ty)) {
        if (left->ty != right->ty)
            warning("different types are used in . expression");
        return node2('.', tFLOAT, left, right);
    }
    if (left->ty == tCOLOR && right->ty == tCOLOR)
        return node2('.', tFLOAT, left, right);
    yyerror("Illegal types for '.'");
}

tree* arith_expr(int op, tree* left, tree* right)
{
    tree* t = arithnode(op, left, right);
    if (t != nullptr)
        return t;
    switch (op) {
    case '*': yyerror("Illegal type for binary '*'");
    case '/': yyerror("Illegal type for binary '/'");
    case '+': yyerror("Illegal type for binary '+'");
    default: yyerror("Illegal type for binary '-'");
    }
}

tree* cross_expr(tree* left, tree* right)
{
    if (isgeomtriple(left->ty) && isgeomtriple(right->ty)) {
        if (left->ty != right->ty)
            warning("different types are used in ^ expression");
        return node2('^', left->ty, left, right);
    }
    if (left->ty == tCOLOR && right->ty == tCOLOR)
        return node2('^', tCOLOR, left, right);
    yyerror("Illegal types for '^'");
}

// Relations and connectives. Conditions are never values: they compile to jumps taken when
// they are false.

tree* equality_expr(int op, int op3, tree* left, tree* right)
{
    tree* t = relequiv(op, op3, left, right);
    if (t == nullptr)
        yyerror(op == tEQ ? "Illegal type for '=='\n" : "Illegal type for '!='\n");
    return t;
}

tree* order_expr(int op, tree* left, tree* right)
{
    tree* t = relop(op, left, right);
    if (t != nullptr)
        return t;
    switch (op) {
    case tLE: yyerror("Illegal types for '<='");
    case tGE: yyerror("Illegal types for '>='");
    case tLT: yyerror("Illegal types for '<'");
    default: yyerror("Illegal types for '>'");
    }
}

// The negation is pushed down the tree; no node is added.
tree* not_expr(tree* cond)
{
    notexpression(cond);
    return cond;
}

tree* and_expr(tree* left, tree* right)
{
    return node2(tAND, left->ty, left, right);
}

tree* or_expr(tree* left, tree* right)
{
    return node2(tOR, left->ty, left, right);
}

// The condition of an if, while or for is emitted as soon as it is complete; its false list
// waits in the tree for the statement to patch.
tree* condition(tree* cond)
{
    emit(cond);
    return cond;
}

// Both paths must leave a value of the same size, or the stack would differ after them.
static int value_size(int type)
{
    if (slots_of(type) > 0)
        return slots_of(type);
    return type == tSTRING ? -1 : -2;
}

tree* cond_value_expr(tree* cond, tree* if_true, tree* if_false)
{
    if (value_size(if_true->ty) != value_size(if_false->ty))
        yyerror("Incompatible types in conditional expression");
    return node3(tQU, if_true->ty, cond, if_true, if_false);
}

// Constants.

int number_constant(double value)
{
    return install_fconst(value);
}

int string_constant(char* text)
{
    return install_sconst(text);
}

// Identifiers.

// Parameters of helper functions are read-only unless declared output.
tree* target_ident(tree* ident)
{
    sym* s = ident->ty == tSTRING ? get_string_sym(ident->off) : getsym(ident->off);
    if (s != nullptr && (s->flags & sym_func_param) != 0 && (s->flags & sym_output) == 0)
        yyerror("Only output parameters could be modified");
    return ident;
}

static sym* find_variable(char* name)
{
    sym* s = lookup_prev_decl(name);
    if (s == nullptr)
        undeclared(name);
    return s;
}

// Inside a helper function every variable of an outer context, the built-ins included, must
// have been declared extern there first. The declaration the message suggests goes first in
// the function's body, on a line of its own after the opening brace.
static void check_extern_access(char* name, const sym* s, bool array)
{
    if (enclosing_function() == nullptr || lookup_cur_context(name) != nullptr)
        return;
    diag_details details;
    source_range at = name_range(name);
    if (at.line != 0)
        details.at = &at;
    details.detail = name;
    // An open array parameter of an outer function has no dimension to declare.
    if (array && s->dim < 0)
        error_about("variable not available without extern declaration", details);
    std::string declaration = std::string("extern ") + type_to_string(s->type) + " " + name;
    if (array)
        declaration += "[" + std::to_string(s->dim) + "]";
    declaration += ";";
    std::string advice = "add '" + declaration + "' to the function";
    source_range brace = range_after_stacked("funct2");
    if (brace.line == 0)
        error_about("variable not available without extern declaration", details);
    details.notes.push_back({brace, advice});
    source_range after = brace;
    after.column = after.end_column;
    after.offset = after.end_offset;
    std::string line;
    std::string indent;
    if (read_source_line(range_position(brace).file, brace.line, &line))
        indent = line.substr(0, line.find_first_not_of(" \t"));
    details.fixes.push_back({advice, {{after, "\n" + indent + "    " + declaration}}});
    error_about("variable not available without extern declaration", details);
}

tree* ident_expr(char* name)
{
    sym* s = find_variable(name);
    if ((s->flags & sym_illum_only) != 0 && !in_illuminance())
        yyerror("illuminance variables are available only in illuminance block");
    check_extern_access(name, s, false);
    use_sym(s);
    return constnode(s->type, s->offset);
}

static sym* find_array(char* name)
{
    sym* s = find_variable(name);
    if ((s->flags & sym_builtin) != 0)
        yyerror("Variable is not an array");
    check_extern_access(name, s, true);
    return s;
}

static tree* runtime_element(sym* s, tree* index)
{
    tree* t = node2(istriple(s->type) ? tINDEX3 : tINDEX, s->type, index, nullptr);
    t->off = s->offset;
    return t;
}

// A helper function's array parameter has its storage only when the function is inlined, so
// its elements are always indexed at run time.
tree* const_index_expr(char* name, double index)
{
    sym* s = find_array(name);
    if (s->dim > 0 && index >= s->dim)
        yyerror("Array subscription error!");
    use_sym(s);
    if ((s->flags & sym_func_param) != 0)
        return runtime_element(s, constnode(tFLOAT, install_fconst(index)));
    int element = static_cast<int>(index);
    return constnode(s->type, s->offset + element_stride(s->type) * element);
}

tree* index_expr(char* name, tree* index)
{
    sym* s = find_array(name);
    use_sym(s);
    if (index->ty != tFLOAT)
        error_at(index->range, "Array index must be a float");
    return runtime_element(s, index);
}
