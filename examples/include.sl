/* A washed-out plastic whose helpers and macros come from a header file. It needs the C
   preprocessor to compile:  KELVACPP=cpp kelvac include.sl  */
#include "include/shading.h"

#define KA 1
#define KD 0.8

surface washed(float fade = 0.5; float Ks = 0.5; float roughness = 0.1)
{
    normal Nf = faceforward(normalize(N), I);
    vector V = -normalize(I);
    color base = desaturate(Cs, fade);

    Oi = Os;
    Ci = Os * (base * (KA * ambient() + KD * diffuse(Nf)) + Ks * specular(Nf, V, roughness));
}
