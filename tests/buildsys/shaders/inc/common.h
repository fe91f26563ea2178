/*
 * Shades colour c with ambient light plus diffuse light scaled by k.
 */
#include "consts.h"

color lit(color c; float k)
{
    extern normal N;
    extern vector I;
    return c * (KA * ambient() + k * diffuse(faceforward(normalize(N), I)));
}
