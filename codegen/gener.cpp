// The code buffer and its emitters, the expression-tree constructors, the type rules the
// expression actions consult, the list helpers of built-in calls, jump lists and array
// initialisers. Trees and list cells come from tracked memory and live for the whole run.
#include "gener.h"
#include "diag.h"
#include "gram.hpp"
#include "lines.h"
#include "opcodes.h"
#include "shdrglob.h"
#include "shmem.h"
#include "syms.h"

unsigned char code[CODE_SIZE];  // all generated code, helper-function bodies included
int dot = 0;                    // next free position in code

static int node_serial = 0;  // serial number the next node receives

void gener_init()
{
    for (unsigned char& byte : code)
        byte = 0;
    dot = 0;
    node_serial = 0;
}

// The code buffer.

int get_dot()
{
    return dot;
}

void set_dot(int new_dot)
{
    dot = new_dot;
}

// The one place the code buffer's size is checked: every other emitter goes through here.
void emit1(int c)
{
    if (dot >= CODE_SIZE)
        limit_reached("Code size exceeds %d bytes", CODE_SIZE);
    lines_note_byte(dot);
    code[dot++] = static_cast<unsigned char>(c & 0xff);
}

// The machine reads operands high byte first; only the low 16 bits of n reach the code.
void emitshort(int n)
{
    emit1((n >> 8) & 0xff);
    emit1(n & 0xff);
}

int read_operand(const unsigned char* buf, int pos)
{
    return (buf[pos] << 8) | buf[pos + 1];
}

void store_operand(unsigned char* buf, int pos, int n)
{
    buf[pos] = static_cast<unsigned char>((n >> 8) & 0xff);
    buf[pos + 1] = static_cast<unsigned char>(n & 0xff);
}

void storeshort(int pos, int n)
{
    store_operand(code, pos, n);
}

// Bodies nest, so the oFSTART and oRET opcodes met on the way are counted.
int body_end(const unsigned char* buf, int pos, int size)
{
    int depth = 0;
    while (pos < size) {
        int op = buf[pos];
        if (op == oFSTART)
            depth++;
        else if (op == oRET)
            depth--;
        pos += get_op(op)->size;
        if (depth == 0)
            break;
    }
    return pos;
}

void emit2(int op, int n)
{
    emit1(op);
    emitshort(n);
}

void emit3(int op, int a, int b)
{
    emit1(op);
    emitshort(a);
    emitshort(b);
}

// Tree constructors.

// Emission and copying recurse along a tree, so its depth is bounded; no deeper expression
// could fit the code buffer anyway, since every level but a few emits code of its own.
static void add_kid_depth(tree* t, const tree* kid)
{
    if (kid != nullptr && kid->depth >= t->depth) {
        t->depth = kid->depth + 1;
        if (t->depth > MAX_TREE_DEPTH)
            limit_reached("Expression nested deeper than %d", MAX_TREE_DEPTH);
    }
}

tree* node2(int op, int ty, tree* l, tree* r)
{
    auto* t = static_cast<tree*>(sh_malloc(sizeof(tree)));
    t->op = op;
    t->ty = ty;
    t->off = -1;
    t->ind = node_serial++;
    t->next_tree = nullptr;
    t->kids[0] = l;
    t->kids[1] = r;
    t->kids[2] = nullptr;
    t->kids[3] = nullptr;
    const source_range* range = action_range();
    t->range = range != nullptr ? *range : source_range{};
    // Emission of a condition writes its own false list; clearing the rest keeps a tree that
    // never reaches emission from carrying garbage lists.
    t->tree_patch.truelist = nullptr;
    t->tree_patch.falselist = nullptr;
    t->tree_patch.next_patch = nullptr;
    t->depth = 1;
    add_kid_depth(t, l);
    add_kid_depth(t, r);
    lines_note_node(t);
    return t;
}

tree* node3(int op, int ty, tree* p0, tree* p1, tree* p2)
{
    tree* t = node2(op, ty, p0, p1);
    t->kids[2] = p2;
    add_kid_depth(t, p2);
    return t;
}

tree* node4(int op, int ty, tree* p0, tree* p1, tree* p2, tree* p3)
{
    tree* t = node3(op, ty, p0, p1, p2);
    t->kids[3] = p3;
    add_kid_depth(t, p3);
    return t;
}

tree* constnode(int ty, int offset)
{
    tree* t = node2(ty, ty, nullptr, nullptr);
    t->off = offset;
    return t;
}

// Type predicates and rules.

bool istriple(int type)
{
    return type >= tCOLOR && type <= tVECTOR;
}

bool isgeomtriple(int type)
{
    return type >= tPOINT && type <= tVECTOR;
}

int slots_of(int type)
{
    if (type == tFLOAT)
        return 1;
    return istriple(type) ? 3 : 0;
}

// A string array's elements are consecutive string indices, not storage slots.
int element_stride(int type)
{
    return type == tSTRING ? 1 : slots_of(type);
}

tree* promote(int type, tree* value)
{
    if (istriple(type) && value->ty == tFLOAT)
        return node2(tCVTF2TRIPLE, type, value, nullptr);
    return value;
}

// A float meets any triple by promotion; colours combine only with colours, and the three
// geometric triples with one another, the left one naming the result.
tree* arithnode(int op, tree* l, tree* r)
{
    int lty = l->ty;
    int rty = r->ty;
    if (lty == tFLOAT && rty == tFLOAT)
        return node2(op, tFLOAT, l, r);
    if (lty == tFLOAT && istriple(rty))
        return node2(op, rty, promote(rty, l), r);
    if (istriple(lty) && rty == tFLOAT)
        return node2(op, lty, l, promote(lty, r));
    if (lty == tCOLOR && rty == tCOLOR)
        return node2(op, tCOLOR, l, r);
    if (isgeomtriple(lty) && isgeomtriple(rty))
        return node2(op, lty, l, r);
    return nullptr;
}

int assigntype(int lty, int rty)
{
    if (lty == tCOLOR)
        return rty == tFLOAT || rty == tCOLOR ? lty : -1;
    if (isgeomtriple(lty))
        return rty == tFLOAT || isgeomtriple(rty) ? lty : -1;
    if (lty == tFLOAT || lty == tSTRING)
        return rty == lty ? lty : -1;
    return -1;
}

tree* relequiv(int op, int op3, tree* l, tree* r)
{
    int lty = l->ty;
    int rty = r->ty;
    if (istriple(lty) && rty == tFLOAT)
        return node2(op3, lty, l, promote(lty, r));
    if (lty == tFLOAT && istriple(rty))
        return node2(op3, rty, promote(rty, l), r);
    if ((lty == tFLOAT && rty == tFLOAT) || (lty == tSTRING && rty == tSTRING))
        return node2(op, lty, l, r);
    if ((lty == tCOLOR && rty == tCOLOR) || (isgeomtriple(lty) && isgeomtriple(rty)))
        return node2(op3, lty, l, r);
    return nullptr;
}

tree* relop(int op, tree* l, tree* r)
{
    if (l->ty == tFLOAT && r->ty == tFLOAT)
        return node2(op, tFLOAT, l, r);
    return nullptr;
}

// Lists of built-in arguments: the head is the last argument, kids[0] leads to the earlier ones.

int llen(tree* list)
{
    int n = 0;
    for (tree* node = list; node != nullptr; node = node->kids[0])
        n++;
    return n;
}

int tlen(tree* list)
{
    int slots = 0;
    for (tree* node = list; node != nullptr; node = node->kids[0])
        slots += slots_of(node->kids[1]->ty);
    return slots;
}

int check_list_args(tree* list)
{
    if (list == nullptr)
        return -1;
    int type = list->kids[1]->ty;
    for (tree* node = list; node != nullptr; node = node->kids[0]) {
        if (node->kids[1]->ty != type)
            error_at(node->kids[1]->range, "Arguments must have the same type");
    }
    return type;
}

// Jump lists.

ilist* mkilist(int n)
{
    auto* cell = static_cast<ilist*>(sh_malloc(sizeof(ilist)));
    cell->i = n;
    cell->next_ilist = nullptr;
    return cell;
}

ilist* merge(ilist* p1, ilist* p2)
{
    if (p1 == nullptr)
        return p2;
    ilist* last = p1;
    while (last->next_ilist != nullptr)
        last = last->next_ilist;
    last->next_ilist = p2;
    return p1;
}

void backpatch(ilist* list, int n)
{
    for (ilist* cell = list; cell != nullptr; cell = cell->next_ilist)
        storeshort(cell->i, n);
}

// Pushes a logical not down to the comparisons, so that a negated condition still compiles
// to nothing but jumps taken when it is false.
void notexpression(tree* t)
{
    switch (t->op) {
    case tOR: t->op = tAND; break;
    case tAND: t->op = tOR; break;
    case tEQ: t->op = tNE; break;
    case tNE: t->op = tEQ; break;
    case tEQ3: t->op = tNE3; break;
    case tNE3: t->op = tEQ3; break;
    case tLT: t->op = tGE; break;
    case tGE: t->op = tLT; break;
    case tGT: t->op = tLE; break;
    case tLE: t->op = tGT; break;
    default: return;
    }
    notexpression(t->kids[0]);
    notexpression(t->kids[1]);
}

// The initialiser list has its first element at the head. Each element is stored as soon as
// it is checked, so the count check comes after the store of the element that overflows.
int gen_arr_initializer(int type, int dim, int init_offs, tree* initializers)
{
    int step = element_stride(type);
    int position = init_offs;
    int count = 0;
    for (tree* node = initializers; node != nullptr; node = node->kids[0]) {
        tree* value = node->kids[1];
        if (assigntype(type, value->ty) != type)
            error_at(value->range, "Invalid type in initializer list");
        value = promote(type, value);
        emit(node2('=', type, constnode(type, position), value));
        position += step;
        count++;
        if (count > dim)
            error_at(value->range, "Too many initializers in array initializer list");
    }
    return 0;
}
