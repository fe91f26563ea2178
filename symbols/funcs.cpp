// Helper-function records.
#include "shdrglob.h"
#include "syms.h"

func_tree* first_function = nullptr;

void funcs_init()
{
}

func_tree* install_function(char* /*name*/, int /*type*/, int /*off*/, int /*code_start*/, int /*code_end*/)
{
    return nullptr;
}

func_tree* get_function(const char* /*name*/)
{
    return nullptr;
}

func_tree* get_function_by_offset(int /*code_start*/)
{
    return nullptr;
}

void add_param(func_tree* /*f*/, sym* /*param*/)
{
}
