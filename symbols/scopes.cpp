// Visibility and loops: contexts, blocks, the active symbol stack, loop records and the
// illuminance flag. Symbols are never deleted; leaving a scope cuts the stack back. Loop
// patching relies on get_dot and backpatch of codegen/gener.cpp.
#include <cstdio>
#include <cstring>

#include "diag.h"
#include "gener.h"
#include "shdrglob.h"
#include "syms.h"

sym* active_sym_stack[MAX_ACTIVE_SYMBOLS];  // visible symbols, newest on top
int active_count = -1;                      // index of the top entry, -1 when empty
context context_arr[MAX_CONTEXTS];          // open contexts, innermost last
int context_index = -1;                     // the current context, -1 before "GLOBAL" opens
loop_struct loop_arr[MAX_LOOPS];            // open loops, innermost last
int loop_count = -1;                        // the innermost open loop, -1 when none is open
int illuminance_loop = 0;                   // 1 while an illuminance body is parsed

// Each hash bucket of names chains its entries on the active stack, newest first, so a lookup
// compares only the names that share its bucket and still finds the newest declaration. Links
// hold a stack index plus one, so that 0, the value the arrays start with, means none.
static int bucket_newest[SYMTAB_SIZE];           // the bucket's newest entry, plus one
static int older_in_bucket[MAX_ACTIVE_SYMBOLS];  // the next older entry of the same bucket, plus one

void scopes_init()
{
    for (sym*& entry : active_sym_stack)
        entry = nullptr;
    active_count = -1;
    for (int& newest : bucket_newest)
        newest = 0;
    for (context& c : context_arr)
        c = context{};
    context_index = -1;
    for (loop_struct& l : loop_arr)
        l = loop_struct{};
    loop_count = -1;
    illuminance_loop = 0;
}

void limit_reached(const char* format, int limit)
{
    char message[80];
    std::snprintf(message, sizeof message, format, limit);
    yyerror(message);
}

void add_active_symbol(sym* s)
{
    if (active_count + 1 >= MAX_ACTIVE_SYMBOLS)
        yyerror("Active symbol stack overflow.\n");
    active_sym_stack[++active_count] = s;
    int bucket = hash(s->name);
    older_in_bucket[active_count] = bucket_newest[bucket];
    bucket_newest[bucket] = active_count + 1;
}

void remove_active_symbols(int index)
{
    if (index < 0)
        yyerror("Error in active symbol removing: invalid index.\n");
    for (; active_count > index; active_count--)
        bucket_newest[hash(active_sym_stack[active_count]->name)] = older_in_bucket[active_count];
    active_count = index;
}

sym* find_active(const char* name, int bottom)
{
    for (int link = bucket_newest[hash(name)]; link - 1 > bottom; link = older_in_bucket[link - 1])
        if (std::strcmp(active_sym_stack[link - 1]->name, name) == 0)
            return active_sym_stack[link - 1];
    return nullptr;
}

const char* get_context_name()
{
    return context_index >= 0 ? context_arr[context_index].name : "";
}

void set_context(char* name)
{
    if (context_index + 1 >= MAX_CONTEXTS)
        limit_reached("Maximum context nesting %d has been reached.\n", MAX_CONTEXTS);
    context& c = context_arr[++context_index];
    c.name = name;
    c.block = 1;
    c.block_start[0] = active_count;
}

void remove_context()
{
    if (context_index < 0)
        yyerror("Error in context removing function.\n");
    // Everything the context pushed, in any of its blocks, goes out of sight at once.
    remove_active_symbols(context_arr[context_index].block_start[0]);
    context_index--;
}

void enter_block()
{
    context& c = context_arr[context_index];
    if (c.block + 1 > MAX_BLOCKS)
        limit_reached("Maximum block nesting %d has been reached.\n", MAX_BLOCKS);
    c.block++;
    c.block_start[c.block - 1] = active_count;
}

void leave_block()
{
    context& c = context_arr[context_index];
    remove_active_symbols(c.block_start[c.block - 1]);
    c.block--;
    if (c.block <= 0)
        yyerror("Error in block ending function.\n");
}

// Before any context is open the whole (empty) stack counts as the current block and context.
int get_active_context_start()
{
    return context_index >= 0 ? context_arr[context_index].block_start[0] : -1;
}

int get_active_block_start()
{
    if (context_index < 0)
        return -1;
    const context& c = context_arr[context_index];
    return c.block_start[c.block - 1];
}

int get_block()
{
    return context_index >= 0 ? context_arr[context_index].block : 0;
}

void start_loop()
{
    if (loop_count + 1 >= MAX_LOOPS)
        limit_reached("Maximum loop nesting %d has been  reached.\n", MAX_LOOPS);
    loop_arr[++loop_count] = loop_struct{0, 0, nullptr, nullptr};
}

void set_break()
{
    if (loop_count >= 0)
        loop_arr[loop_count].break_offs = get_dot();
}

void set_continue()
{
    if (loop_count >= 0)
        loop_arr[loop_count].continue_offs = get_dot();
}

// The loop `level` steps out from the innermost one (level 1), or null. A level below 1
// would name a record above the open loops that no end_loop ever patches, so it is refused
// like a level past the outermost loop, and the caller reports it.
static loop_struct* loop_at_level(int level)
{
    int index = loop_count - level + 1;
    if (level < 1 || index < 0)
        return nullptr;
    return &loop_arr[index];
}

static void push_jumps(ilist*& list, ilist* jumps)
{
    ilist* tail = jumps;
    while (tail->next_ilist != nullptr)
        tail = tail->next_ilist;
    tail->next_ilist = list;
    list = jumps;
}

int reg_break(ilist* jump, int level)
{
    loop_struct* l = loop_at_level(level);
    if (l == nullptr)
        return 0;
    push_jumps(l->breaks, jump);
    return 1;
}

int reg_continue(ilist* jump, int level)
{
    loop_struct* l = loop_at_level(level);
    if (l == nullptr)
        return 0;
    push_jumps(l->continues, jump);
    return 1;
}

void end_loop()
{
    if (loop_count < 0)
        yyerror("Error in loop handling ending\n");
    const loop_struct& l = loop_arr[loop_count];
    backpatch(l.breaks, l.break_offs);
    backpatch(l.continues, l.continue_offs);
    loop_count--;
}

// An illuminance body is a block of its own, so variables declared in it end with it. The
// flag is not a count: the end of an inner illuminance clears it for the outer one too.
void start_illuminance()
{
    enter_block();
    illuminance_loop = 1;
}

void end_illuminance()
{
    leave_block();
    illuminance_loop = 0;
}

int in_illuminance()
{
    return illuminance_loop;
}
