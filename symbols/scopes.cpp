// Scopes: contexts and the blocks inside them.
#include "syms.h"

void enter_block()
{
}

void leave_block()
{
}
