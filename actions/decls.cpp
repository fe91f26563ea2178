// Shaders, helper functions, declarations, statement lists: the grammar's actions for this area of the language.
#include "actions.h"

void shader_params_begin()
{
}

void shader_params_end()
{
}

char* open_shader(char* name)
{
    return name;
}

void shader_def(int /*type*/, char* /*name*/, int /*start*/)
{
}

int set_shader_type(int /*type*/)
{
    return 0;
}

void func_params_begin()
{
}

void func_body_begin()
{
}

void function_def(int /*type*/, char* /*name*/)
{
}

void open_function()
{
}

char* func_name_decl(char* name)
{
    return name;
}

void inline_function_def(char* /*name*/)
{
}

patch end_stmt_list(patch /*list*/)
{
    return patch{};
}

patch empty_stmt_list()
{
    return patch{};
}

void stmt_prologue()
{
}

patch stmt_list_stmt(patch /*list*/, int /*start*/, patch /*stmt*/)
{
    return patch{};
}

patch stmt_list_decl(patch /*list*/, int /*start*/)
{
    return patch{};
}

patch stmt_list_function(patch /*list*/)
{
    return patch{};
}

void begin_type_def()
{
}

void scalar_decl(char* /*name*/, int /*type*/, tree* /*init*/)
{
}

void array_decl(char* /*name*/, int /*dim*/, int /*type*/, tree* /*init*/)
{
}

int reserve_array_storage()
{
    return 0;
}

int open_array_dim()
{
    return 0;
}

int array_dim(double /*dim*/)
{
    return 0;
}

tree* init_list(tree* /*element*/, tree* /*rest*/)
{
    return nullptr;
}

tree* init_value(int /*type*/, tree* /*value*/)
{
    return nullptr;
}

tree* init_string(int /*type*/, int /*string_index*/)
{
    return nullptr;
}

void add_type_modifier(int /*flag*/)
{
}

int set_void_type()
{
    return 0;
}

int set_var_type(int /*type*/)
{
    return 0;
}

int reserve_scalar_storage()
{
    return 0;
}
