// Scopes: contexts, blocks, the active symbol stack, loops and the illuminance flag.
#include "shdrglob.h"
#include "syms.h"

sym* active_sym_stack[MAX_ACTIVE_SYMBOLS];
int active_count = -1;
context context_arr[MAX_CONTEXTS];
int context_index = -1;
loop_struct loop_arr[MAX_LOOPS];
int loop_count = -1;
int illuminance_loop = 0;

void scopes_init()
{
}

void add_active_symbol(sym* /*s*/)
{
}

void remove_active_symbols(int /*index*/)
{
}

const char* get_context_name()
{
    return nullptr;
}

void set_context(char* /*name*/)
{
}

void remove_context()
{
}

void enter_block()
{
}

void leave_block()
{
}

int get_active_context_start()
{
    return 0;
}

int get_active_block_start()
{
    return 0;
}

int get_block()
{
    return 0;
}

void start_loop()
{
}

void set_break()
{
}

void set_continue()
{
}

int reg_break(ilist* /*jump*/, int /*level*/)
{
    return 0;
}

int reg_continue(ilist* /*jump*/, int /*level*/)
{
    return 0;
}

void end_loop()
{
}

void start_illuminance()
{
}

void end_illuminance()
{
}

int in_illuminance()
{
    return 0;
}
