/* A helper from a header, called with an index past its array. */
#include "include/faults.h"

surface header()
{
    Ci = element(BAD_INDEX);
}
