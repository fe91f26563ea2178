// Statements and control flow: the grammar's actions for this area of the language.
#include "actions.h"

patch else_jump()
{
    return patch{};
}

int for_init(tree* /*init*/)
{
    return 0;
}

int while_head()
{
    return 0;
}

patch illuminance_head()
{
    return patch{};
}

patch if_stmt(tree* /*cond*/, patch /*then_stmt*/)
{
    return patch{};
}

patch if_else_stmt(tree* /*cond*/, patch /*then_stmt*/, patch /*else_jmp*/, int /*else_start*/, patch /*else_stmt*/)
{
    return patch{};
}

patch for_stmt(int /*top*/, tree* /*cond*/, tree* /*incr*/, patch /*body*/)
{
    return patch{};
}

patch while_stmt(int /*top*/, tree* /*cond*/, patch /*body*/)
{
    return patch{};
}

patch break_stmt(int /*level_const*/)
{
    return patch{};
}

patch continue_stmt(int /*level_const*/)
{
    return patch{};
}

void return_expr_begin()
{
}

patch return_stmt(tree* /*value*/)
{
    return patch{};
}

void return_string_begin()
{
}

patch return_string_stmt(int /*string_index*/)
{
    return patch{};
}

patch assign_stmt(tree* /*assignment*/)
{
    return patch{};
}

patch call_stmt(tree* /*call*/)
{
    return patch{};
}

patch builtin_stmt(tree* /*call*/)
{
    return patch{};
}

patch printf_stmt(tree* /*format*/, tree* /*args*/)
{
    return patch{};
}

patch printf_const_stmt(int /*format_index*/, tree* /*args*/)
{
    return patch{};
}

patch set_component_stmt(int /*op*/, tree* /*target*/, tree* /*value*/)
{
    return patch{};
}

patch setcomp_stmt(tree* /*target*/, tree* /*index*/, tree* /*value*/)
{
    return patch{};
}

void illuminance_args(tree* /*position*/, tree* /*axis*/, tree* /*angle*/)
{
}

patch illuminance_stmt(tree* /*position*/, tree* /*axis*/, tree* /*angle*/, int /*head*/, patch /*jumps*/, int /*body*/, patch /*stmt*/)
{
    return patch{};
}

patch fresnel_stmt(tree* /*dir*/, tree* /*normal*/, tree* /*eta*/, tree* /*kr*/, tree* /*kt*/, tree* /*refl*/, tree* /*trans*/)
{
    return patch{};
}

patch empty_stmt()
{
    return patch{};
}
