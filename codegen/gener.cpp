// The code buffer, expression trees, type rules, lists and jump lists.
#include "shdrglob.h"
#include "gener.h"

unsigned char code[CODE_SIZE];
int dot = 0;

void gener_init()
{
}

int get_dot()
{
    return 0;
}

void set_dot(int /*new_dot*/)
{
}

void emit1(int /*c*/)
{
}

void emitshort(int /*n*/)
{
}

void storeshort(int /*pos*/, int /*n*/)
{
}

void emit2(int /*op*/, int /*n*/)
{
}

void emit3(int /*op*/, int /*a*/, int /*b*/)
{
}

tree* node2(int /*op*/, int /*ty*/, tree* /*l*/, tree* /*r*/)
{
    return nullptr;
}

tree* node3(int /*op*/, int /*ty*/, tree* /*p0*/, tree* /*p1*/, tree* /*p2*/)
{
    return nullptr;
}

tree* node4(int /*op*/, int /*ty*/, tree* /*p0*/, tree* /*p1*/, tree* /*p2*/, tree* /*p3*/)
{
    return nullptr;
}

tree* constnode(int /*ty*/, int /*offset*/)
{
    return nullptr;
}

bool istriple(int /*type*/)
{
    return false;
}

bool isgeomtriple(int /*type*/)
{
    return false;
}

tree* arithnode(int /*op*/, tree* /*l*/, tree* /*r*/)
{
    return nullptr;
}

int assigntype(int /*lty*/, int /*rty*/)
{
    return 0;
}

tree* relequiv(int /*op*/, int /*op3*/, tree* /*l*/, tree* /*r*/)
{
    return nullptr;
}

tree* relop(int /*op*/, tree* /*l*/, tree* /*r*/)
{
    return nullptr;
}

int llen(tree* /*list*/)
{
    return 0;
}

int tlen(tree* /*list*/)
{
    return 0;
}

int check_list_args(tree* /*list*/)
{
    return 0;
}

ilist* mkilist(int /*n*/)
{
    return nullptr;
}

ilist* merge(ilist* /*p1*/, ilist* /*p2*/)
{
    return nullptr;
}

void backpatch(ilist* /*list*/, int /*n*/)
{
}

void notexpression(tree* /*t*/)
{
}

int gen_arr_initializer(int /*type*/, int /*dim*/, int /*init_offs*/, tree* /*initializers*/)
{
    return 0;
}
