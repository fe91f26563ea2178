#include "x.h"
color half(color c)
{
    return c * 0.5;
}
