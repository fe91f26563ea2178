/* Uses common.h (and so consts.h) and ramp.h. */
#include "common.h"
#include "ramp.h"

surface shiny(float Kd = KD; float Ks = 0.5; float roughness = 0.1)
{
    normal Nf = faceforward(normalize(N), I);
    Ci = lit(Cs, Kd) + Ks * RAMP(roughness) * specular(Nf, -normalize(I), roughness);
}
