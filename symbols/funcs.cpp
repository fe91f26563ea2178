// Helper-function records and their parameter lists. Records are never removed: a later
// definition hides an earlier one by name, while call trees keep the earlier one by its code
// position. Records come from the tracked allocator.
#include <cstring>

#include "shdrglob.h"
#include "shmem.h"
#include "syms.h"

func_tree* first_function = nullptr;  // every helper-function definition, newest first

void funcs_init()
{
    first_function = nullptr;
}

func_tree* install_function(char* name, int type, int off, int code_start, int code_end)
{
    auto* f = static_cast<func_tree*>(sh_malloc(sizeof(func_tree)));
    f->name = name;
    f->type = type;
    f->code_start = code_start;
    f->code_end = code_end;
    f->off = off;
    f->next = first_function;
    f->func_code = nullptr;
    f->first_param = nullptr;
    f->loop_base = loop_count;
    first_function = f;
    return f;
}

func_tree* get_function(const char* name)
{
    for (func_tree* f = first_function; f != nullptr; f = f->next)
        if (std::strcmp(f->name, name) == 0)
            return f;
    return nullptr;
}

func_tree* get_function_by_offset(int code_start)
{
    for (func_tree* f = first_function; f != nullptr; f = f->next)
        if (f->code_start == code_start)
            return f;
    return nullptr;
}

// A helper function's context carries the function's name; the shader's and GLOBAL do not
// name a function.
func_tree* enclosing_function()
{
    return get_function(get_context_name());
}

// The last declared parameter comes first, the order in which a call's argument list runs.
void add_param(func_tree* f, sym* param)
{
    auto* p = static_cast<func_param*>(sh_malloc(sizeof(func_param)));
    p->param = param;
    p->array_index = nullptr;
    p->next_param = f->first_param;
    f->first_param = p;
}
