// The symbol table, storage offsets, the constant pool, the built-in variables and relocation.
// Every symbol stays in symtab for the whole run; which ones a name finds is decided by the
// active symbol stack of scopes.cpp. Records come from the tracked allocator.
#include "syms.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "diag.h"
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

// Indexes over the table and the pool. The lists keep the orders the object header shows; the
// indexes find the one entry that answers a query without walking them. Storage, string
// indices and number values are each unique, so every query has at most one answer.
// The buckets of each value index, a power of two: the 1,500 constants of a near-limit shader
// still find theirs in one or two steps, and the index spans 2 pages where 4,096 buckets spanned
// 8, each taken by a fault when first read and again when first written.
constexpr int VALUE_INDEX_SIZE = 1024;
static sym* slot_owner[MAX_STORAGE];              // the non-string symbol whose storage holds each slot
static sym* string_owner[MAX_STRINGS];            // the string variable of each string index
static cnst* number_at[MAX_STORAGE];              // the number constant at each storage offset
static cnst* string_at[MAX_STRINGS];              // the string constant of each string index
static cnst* numbers_by_value[VALUE_INDEX_SIZE];  // number constants by a hash of their value
static cnst* strings_by_text[VALUE_INDEX_SIZE];   // string constants by a hash of their text
static int indexed_slots = 0;                     // slots below this may have index entries
static int indexed_strings = 0;                   // string indices below this may have entries

// Only the entries below the marks can be set: clearing them is cheap for a small shader, and
// no entry of an earlier compile in the same process survives, wherever its offset lay.
static void clear_offset_indexes()
{
    for (int i = 0; i < indexed_slots; i++) {
        slot_owner[i] = nullptr;
        number_at[i] = nullptr;
    }
    for (int i = 0; i < indexed_strings; i++) {
        string_owner[i] = nullptr;
        string_at[i] = nullptr;
    }
    indexed_slots = 0;
    indexed_strings = 0;
}

static void mark_slots(int end)
{
    if (end > indexed_slots)
        indexed_slots = end;
}

static void mark_string(int index)
{
    if (index >= indexed_strings)
        indexed_strings = index + 1;
}

void syms_init()
{
    for (sym*& bucket : symtab)
        bucket = nullptr;
    clear_offset_indexes();
    for (cnst*& c : numbers_by_value)
        c = nullptr;
    for (cnst*& c : strings_by_text)
        c = nullptr;
    cnsts = nullptr;
    cur_offset = 0;
    nstrings = 0;
    relocation_offset = 0;
}

// Slots a symbol occupies. An open array parameter and a [0] parameter hold one element.
static int symbol_slots(const sym* s)
{
    return slots_of(s->type) * (s->dim > 1 ? s->dim : 1);
}

// A scalar triple is addressed by its first slot only; an array by any slot of its storage.
static void index_symbol(sym* s)
{
    if (s->offset < 0)
        return;
    if (s->type == tSTRING) {
        string_owner[s->offset] = s;
        mark_string(s->offset);
        return;
    }
    int slots = s->dim > 1 ? symbol_slots(s) : 1;
    for (int i = 0; i < slots; i++)
        slot_owner[s->offset + i] = s;
    mark_slots(s->offset + slots);
}

static void index_constant(cnst* c)
{
    if (c->offset < 0)
        return;
    if (c->type == tFLOAT) {
        number_at[c->offset] = c;
        mark_slots(c->offset + 1);
    } else {
        string_at[c->offset] = c;
        mark_string(c->offset);
    }
}

static unsigned value_bucket(double value)
{
    // 0.0 and -0.0 compare equal, so they must land in one bucket.
    if (value == 0)
        value = 0;
    unsigned long long bits;
    std::memcpy(&bits, &value, sizeof bits);
    bits ^= bits >> 29;
    bits *= 0xbf58476d1ce4e5b9ULL;
    bits ^= bits >> 32;
    return static_cast<unsigned>(bits) & (VALUE_INDEX_SIZE - 1);
}

static unsigned text_bucket(const char* text)
{
    unsigned h = 2166136261u;
    for (const char* p = text; *p != '\0'; p++)
        h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
    return h & (VALUE_INDEX_SIZE - 1);
}

int hash(const char* name)
{
    // An unsigned accumulator and signed characters: the bucket fixes the order of the object
    // header's symbol lines, so this arithmetic must stay exactly as it is.
    // While every character is non-negative the running remainder never wraps, so one
    // remainder of the plain sum is the same; the first negative character takes the exact path.
    unsigned long long sum = 0;
    const char* p = name;
    for (; *p != '\0' && static_cast<signed char>(*p) >= 0; p++)
        sum += static_cast<unsigned char>(*p);
    unsigned r = static_cast<unsigned>(sum % SYMTAB_SIZE);
    for (; *p != '\0'; p++)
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
    s->where = {};
    s->next = symtab[bucket];
    symtab[bucket] = s;
    index_symbol(s);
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
    if (cur_offset + slots > MAX_STORAGE)
        limit_reached("Storage exceeds %d float slots", MAX_STORAGE);
    int offset = cur_offset;
    cur_offset += slots;
    return offset;
}

// String indices are 16-bit operands of the string instructions.
static int new_string_index()
{
    if (nstrings >= MAX_STRINGS)
        limit_reached("Too many strings (at most %d)", MAX_STRINGS);
    return nstrings++;
}

static cnst* find_number(int offset)
{
    return offset >= 0 && offset < MAX_STORAGE ? number_at[offset] : nullptr;
}

static cnst* find_string(int index)
{
    return index >= 0 && index < MAX_STRINGS ? string_at[index] : nullptr;
}

// A new constant at the head of the pool and of its bucket of the value index.
static cnst* new_constant(int type, int offset, cnst** bucket)
{
    auto* c = static_cast<cnst*>(sh_malloc(sizeof(cnst)));
    c->type = type;
    c->offset = offset;
    c->next = cnsts;
    cnsts = c;
    c->next_hashed = *bucket;
    *bucket = c;
    index_constant(c);
    return c;
}

int install_fconst(double value)
{
    // Exact comparison: 1, 1.0 and 1.00 are one value and share a slot, 0.1 and 0.10000001 do not.
    unsigned bucket = value_bucket(value);
    for (cnst* c = numbers_by_value[bucket]; c != nullptr; c = c->next_hashed)
        if (c->v.f == value)
            return c->offset;
    cnst* c = new_constant(tFLOAT, new_storage(1), &numbers_by_value[bucket]);
    c->reloc_offset = -1;
    c->v.f = value;
    return c->offset;
}

int install_sconst(char* text)
{
    unsigned bucket = text_bucket(text);
    for (cnst* c = strings_by_text[bucket]; c != nullptr; c = c->next_hashed)
        if (std::strcmp(c->v.s, text) == 0)
            return c->offset;
    cnst* c = new_constant(tSCONST, new_string_index(), &strings_by_text[bucket]);
    c->reloc_offset = c->offset;
    c->v.s = text;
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
    // A negative offset is storage the relocation never handed out.
    return offset >= 0 && offset < MAX_STORAGE ? slot_owner[offset] : nullptr;
}

sym* get_string_sym(int index)
{
    return index >= 0 && index < MAX_STRINGS ? string_owner[index] : nullptr;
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
    new_storage(slots_of(type));
    return s;
}

int builtin_offset(const char* name)
{
    for (const builtin& b : bivars)
        if (std::strcmp(b.name, name) == 0)
            return b.offset;
    return -1;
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
    clear_offset_indexes();
    for (sym* bucket : symtab) {
        for (sym* s = bucket; s != nullptr; s = s->next) {
            s->offset = s->reloc_offset;
            index_symbol(s);
        }
    }
    for (cnst* c = cnsts; c != nullptr; c = c->next) {
        c->offset = c->reloc_offset;
        index_constant(c);
    }
}
