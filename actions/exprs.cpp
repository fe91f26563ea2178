// Expressions, constants, identifiers, calls of helper functions: the grammar's actions for this area of the language.
#include "actions.h"

int type_context()
{
    return 0;
}

tree* color_space_const(int /*string_index*/)
{
    return nullptr;
}

tree* color_space_expr(tree* /*name*/)
{
    return nullptr;
}

tree* point_space_const(int /*string_index*/)
{
    return nullptr;
}

tree* point_space_expr(tree* /*name*/)
{
    return nullptr;
}

tree* call_expr(char* /*name*/, tree* /*args*/)
{
    return nullptr;
}

tree* list_append(tree* /*list*/, tree* /*element*/)
{
    return nullptr;
}

tree* arg_list(tree* /*list*/, tree* /*last*/)
{
    return nullptr;
}

tree* comma_list(tree* /*list*/, tree* /*element*/)
{
    return nullptr;
}

void assign_target_type(tree* /*target*/)
{
}

tree* assign_expr(tree* /*target*/, int /*op*/, tree* /*value*/)
{
    return nullptr;
}

tree* float_leaf(int /*offset*/)
{
    return nullptr;
}

tree* pi_leaf()
{
    return nullptr;
}

tree* triple_expr(tree* /*first*/, tree* /*second*/, tree* /*third*/)
{
    return nullptr;
}

void cast_begin(int /*type*/)
{
}

tree* float_cast(tree* /*operand*/)
{
    return nullptr;
}

tree* triple_cast(int /*type*/, tree* /*operand*/)
{
    return nullptr;
}

tree* color_space_cast(tree* /*space*/, tree* /*operand*/)
{
    return nullptr;
}

tree* point_space_cast(int /*type*/, tree* /*space*/, tree* /*operand*/)
{
    return nullptr;
}

tree* negate_expr(tree* /*operand*/)
{
    return nullptr;
}

tree* dot_expr(tree* /*left*/, tree* /*right*/)
{
    return nullptr;
}

tree* arith_expr(int /*op*/, tree* /*left*/, tree* /*right*/)
{
    return nullptr;
}

tree* cross_expr(tree* /*left*/, tree* /*right*/)
{
    return nullptr;
}

tree* equality_expr(int /*op*/, int /*op3*/, tree* /*left*/, tree* /*right*/)
{
    return nullptr;
}

tree* order_expr(int /*op*/, tree* /*left*/, tree* /*right*/)
{
    return nullptr;
}

tree* not_expr(tree* /*cond*/)
{
    return nullptr;
}

tree* and_expr(tree* /*left*/, tree* /*right*/)
{
    return nullptr;
}

tree* or_expr(tree* /*left*/, tree* /*right*/)
{
    return nullptr;
}

tree* condition(tree* /*cond*/)
{
    return nullptr;
}

tree* cond_value_expr(tree* /*cond*/, tree* /*if_true*/, tree* /*if_false*/)
{
    return nullptr;
}

int number_constant(double /*value*/)
{
    return 0;
}

int string_constant(char* /*text*/)
{
    return 0;
}

tree* target_ident(tree* /*ident*/)
{
    return nullptr;
}

tree* ident_expr(char* /*name*/)
{
    return nullptr;
}

tree* const_index_expr(char* /*name*/, double /*index*/)
{
    return nullptr;
}

tree* index_expr(char* /*name*/, tree* /*index*/)
{
    return nullptr;
}
