// Tree emission.
#include "shdrglob.h"
#include "gener.h"


void emit(tree* /*t*/)
{
}

int translate_cspace(int /*cspace*/)
{
    return 0;
}

int translate_pspace(int /*pspace*/)
{
    return 0;
}

int translate_spline(int /*stype*/)
{
    return 0;
}
