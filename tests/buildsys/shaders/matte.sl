/* Uses common.h, which includes consts.h. */
#include "common.h"

surface matte(float Kd = KD)
{
    Oi = Os;
    Ci = Os * lit(Cs, Kd);
}
