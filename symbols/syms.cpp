// The symbol table, storage offsets, the constant pool and relocation.
#include "shdrglob.h"
#include "syms.h"

sym* symtab[SYMTAB_SIZE];
cnst* cnsts = nullptr;
builtin bivars[NUM_BUILTINS];
int cur_offset = 0;
int nstrings = 0;
int relocation_offset = 0;

void syms_init()
{
}

int hash(const char* /*name*/)
{
    return 0;
}

sym* install(char* /*name*/, int /*type*/, int /*offset*/, int /*flags*/, int /*dim*/)
{
    return nullptr;
}

int new_storage(int /*slots*/)
{
    return 0;
}

int install_fconst(double /*value*/)
{
    return 0;
}

int install_sconst(char* /*text*/)
{
    return 0;
}

int get_string_offset()
{
    return 0;
}

bool is_number_constant(int /*offset*/)
{
    return false;
}

bool is_string_constant(int /*index*/)
{
    return false;
}

double getfloat(int /*offset*/)
{
    return 0.0;
}

const char* getstring(int /*index*/)
{
    return nullptr;
}

sym* getsym(int /*offset*/)
{
    return nullptr;
}

sym* get_string_sym(int /*index*/)
{
    return nullptr;
}

sym* lookup(const char* /*name*/)
{
    return nullptr;
}

sym* lookup_cur_context(const char* /*name*/)
{
    return nullptr;
}

sym* lookup_prev_decl(const char* /*name*/)
{
    return nullptr;
}

sym* dfltsym(const char* /*name*/, int /*type*/, int /*offset*/)
{
    return nullptr;
}

void sym_initialize()
{
}

void use_sym(sym* /*s*/)
{
}

int uv_used()
{
    return 0;
}

int relocate_sym(int /*offset*/)
{
    return 0;
}

void end_sym_relocation()
{
}
