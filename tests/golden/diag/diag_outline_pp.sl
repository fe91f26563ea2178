#include "g.h"
#define TWO(a) \
    (a * 2)
surface p()
{
    Ci = g(TWO(1));
}
