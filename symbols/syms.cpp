// The symbol table, storage offsets, the constant pool, the built-in variables and relocation.
// Every symbol stays in symtab for the whole run; which ones a name finds is decided by the
// active symbol stack of scopes.cpp. Records come from the tracked allocator.
#include "syms.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "driver.h"
#include "gener.h"
#include "gram.hpp"
#include "shdrglob.h"
#include "shmem.h"

sym* symtab[SYMTAB_SIZE];   // every symbol ever installed, by hash, newest first in each bucket
cnst* cnsts = nullptr;      // the constant pool, newest first
int cur_offset = 0;         // next free pre-relocation storage offset
int nstrings = 0;           // next free string index, shared by string constants and variables
int relocation_offset = 0;  // next free final storage offset

// The built-in variables in storage order. The virtual machine fills these slots itself, so
// their offsets are fixed and user storage begins at 44. Never written.
builtin bivars[NUM_BUILTINS] = {
    {"Cs", tCOLOR, 0},  {"Os", tCOLOR, 3},  {"P", tPOINT, 6},   {"N", tNORMAL, 9},  {"Ng", tNORMAL, 12},
    {"I", tVECTOR, 15}, {"Ci", tCOLOR, 18}, {"Oi", tCOLOR, 21}, {"s", tFLOAT, 24},  {"t", tFLOAT, 25},
    {"u", tFLOAT, 26},  {"v", tFLOAT, 27},  {"du", tFLOAT, 28}, {"dv", tFLOAT, 29}, {"time", tFLOAT, 30},
    {"E", tPOINT, 31},  {"Cl", tCOLOR, 34}, {"L", tVECTOR, 37}, {"As", tCOLOR, 40}, {"iso_val", tFLOAT, 43},
};

void syms_init()
{
    for (sym*& bucket : symtab)
        bucket = nullptr;
    cnsts = nullptr;
    cur_offset = 0;
    nstrings = 0;
    relocation_offset = 0;
}

// Float slots of one element of the type: a string lives in the string index space instead.
static int element_slots(int type)
{
    if (type == tSTRING)
        return 0;
    return istriple(type) ? 3 : 1;
}

// Slots a symbol occupies. An open array parameter and a [0] parameter hold one element.
static int symbol_slots(const sym* s)
{
    return element_slots(s->type) * (s->dim > 1 ? s->dim : 1);
}

int hash(const char* name)
{
    // An unsigned accumulator and signed characters: the bucket fixes the order of the object
    // header's symbol lines, so this arithmetic must stay exactly as it is.
    unsigned r = 0;
    for (const char* p = name; *p != '\0'; p++)
        r = (r + static_cast<unsigned>(static_cast<signed char>(*p))) % SYMTAB_SIZE;
    return static_cast<int>(r);
}

sym* install(char* name, int type, int offset, int flags, int dim)
{
    int bucket = hash(name);
    auto* s = static_cast<sym*>(sh_malloc(sizeof(sym)));
    s->name = name;
    s->type = type;
    s->context = const_cast<char*>(get_context_name());
    s->offset = offset;
    s->block_count = (flags & (sym_shader_param | sym_builtin)) != 0 ? 0 : get_block();
    s->flags = flags;
    s->dim = dim;
    s->repl_offset = -1;
    s->reloc_offset = -1;
    s->next = symtab[bucket];
    symtab[bucket] = s;
    add_active_symbol(s);
    // A string variable's index is already final: the relocation never touches string operands.
    if (type == tSTRING) {
        s->reloc_offset = offset;
        s->flags |= sym_relocated;
    }
    return s;
}

int new_storage(int slots)
{
    // Offsets go into the code as 16-bit operands that the relocation reads back as signed.
    if (cur_offset + slots > MAX_STORAGE) {
        char message[64];
        std::snprintf(message, sizeof message, "Storage exceeds %d float slots", MAX_STORAGE);
        yyerror(message);
    }
    int offset = cur_offset;
    cur_offset += slots;
    return offset;
}

// String indices are 16-bit operands of the string instructions.
static int new_string_index()
{
    if (nstrings >= MAX_STRINGS) {
        char message[64];
        std::snprintf(message, sizeof message, "Too many strings (at most %d)", MAX_STRINGS);
        yyerror(message);
    }
    return nstrings++;
}

static cnst* find_number(int offset)
{
    if (offset < 0)
        return nullptr;
    for (cnst* c = cnsts; c != nullptr; c = c->next)
        if (c->type == tFLOAT && c->offset == offset)
            return c;
    return nullptr;
}

static cnst* find_string(int index)
{
    for (cnst* c = cnsts; c != nullptr; c = c->next)
        if (c->type == tSCONST && c->offset == index)
            return c;
    return nullptr;
}

int install_fconst(double value)
{
    // Exact comparison: 1, 1.0 and 1.00 are one value and share a slot, 0.1 and 0.10000001 do not.
    for (cnst* c = cnsts; c != nullptr; c = c->next)
        if (c->type == tFLOAT && c->v.f == value)
            return c->offset;
    auto* c = static_cast<cnst*>(sh_malloc(sizeof(cnst)));
    c->type = tFLOAT;
    c->offset = new_storage(1);
    c->reloc_offset = -1;
    c->v.f = value;
    c->next = cnsts;
    cnsts = c;
    return c->offset;
}

int install_sconst(char* text)
{
    for (cnst* c = cnsts; c != nullptr; c = c->next)
        if (c->type == tSCONST && std::strcmp(c->v.s, text) == 0)
            return c->offset;
    auto* c = static_cast<cnst*>(sh_malloc(sizeof(cnst)));
    c->type = tSCONST;
    c->offset = new_string_index();
    c->reloc_offset = c->offset;
    c->v.s = text;
    c->next = cnsts;
    cnsts = c;
    return c->offset;
}

int get_string_offset()
{
    return new_string_index();
}

bool is_number_constant(int offset)
{
    return find_number(offset) != nullptr;
}

bool is_string_constant(int index)
{
    return find_string(index) != nullptr;
}

double getfloat(int offset)
{
    cnst* c = find_number(offset);
    return c != nullptr ? c->v.f : 0.0;
}

const char* getstring(int index)
{
    cnst* c = find_string(index);
    return c != nullptr ? c->v.s : "";
}

sym* getsym(int offset)
{
    for (sym* bucket : symtab) {
        for (sym* s = bucket; s != nullptr; s = s->next) {
            // A negative offset is storage the relocation never handed out.
            if (s->type == tSTRING || s->offset < 0)
                continue;
            if (s->offset == offset)
                return s;
            // A scalar triple is addressed by its first slot only; elements of arrays by any slot.
            if (s->dim > 1 && offset > s->offset && offset < s->offset + symbol_slots(s))
                return s;
        }
    }
    return nullptr;
}

sym* get_string_sym(int index)
{
    for (sym* bucket : symtab)
        for (sym* s = bucket; s != nullptr; s = s->next)
            if (s->type == tSTRING && s->offset == index)
                return s;
    return nullptr;
}

// Walks the active stack from its top down to, not including, the entry at `bottom`.
static sym* find_active(const char* name, int bottom)
{
    for (int i = active_count; i > bottom; i--)
        if (std::strcmp(active_sym_stack[i]->name, name) == 0)
            return active_sym_stack[i];
    return nullptr;
}

sym* lookup(const char* name)
{
    return find_active(name, get_active_block_start());
}

sym* lookup_cur_context(const char* name)
{
    return find_active(name, get_active_context_start());
}

sym* lookup_prev_decl(const char* name)
{
    return find_active(name, -1);
}

sym* dfltsym(const char* name, int type, int offset)
{
    // Checked in every build: a gap in the table would shift every built-in the machine fills.
    if (cur_offset != offset) {
        std::fprintf(stderr, "kelvac: syms: Assertion `cur_offset == offset' failed.\n");
        std::abort();
    }
    sym* s = install(strsave(name), type, offset, sym_builtin, 1);
    // relocation_offset keeps step with cur_offset here, so a built-in's final offset is its own.
    relocate_sym(cur_offset);
    new_storage(element_slots(type));
    return s;
}

void sym_initialize()
{
    set_context(strsave("GLOBAL"));
    for (const builtin& b : bivars)
        dfltsym(b.name, b.type, b.offset);
    lookup_prev_decl("Cl")->flags |= sym_illum_only;
    lookup_prev_decl("L")->flags |= sym_illum_only;
}

void use_sym(sym* s)
{
    s->flags |= sym_used;
}

int uv_used()
{
    // Asked after the parse, when the shader's context is still open: its own u, v, s or t
    // hides the built-in of that name.
    for (const char* name : {"u", "v", "s", "t"}) {
        sym* s = lookup_prev_decl(name);
        if (s != nullptr && (s->flags & sym_used) != 0)
            return 1;
    }
    return 0;
}

int relocate_sym(int offset)
{
    // Final storage goes out in the order of first reference, so storage that the shader code
    // never touches costs the machine nothing.
    sym* s = getsym(offset);
    if (s != nullptr) {
        if ((s->flags & sym_relocated) == 0) {
            s->flags |= sym_relocated;
            s->reloc_offset = relocation_offset;
            relocation_offset += symbol_slots(s);
        }
        return offset + s->reloc_offset - s->offset;
    }
    cnst* c = find_number(offset);
    if (c != nullptr) {
        if (c->reloc_offset == -1)
            c->reloc_offset = relocation_offset++;
        return c->reloc_offset;
    }
    // Every operand came from a symbol or a constant; one that resolves to nothing means the
    // code buffer is corrupt, and writing it would hand the machine a wrong slot.
    std::fprintf(stderr, "invalid relocation offset  %d found\n", offset);
    std::exit(1);
}

void end_sym_relocation()
{
    for (sym* bucket : symtab)
        for (sym* s = bucket; s != nullptr; s = s->next)
            s->offset = s->reloc_offset;
    for (cnst* c = cnsts; c != nullptr; c = c->next)
        c->offset = c->reloc_offset;
}
