/* A sample shader for the editor tests: each kind of token that the
   syntax files colour, and text that they must leave alone or mark. */
#include "shading.h"
#define GAIN 2

// Rings of colour along s; TODO more rings.
surface rings(float freq = 8, width = .5e-1; string label = "ring \"one\"\n";
              output varying color tint = 1)
{
    extern float voids;
    float ring_2 = mod(s * freq, 1.5E+2) + 0x10 + PI + pi;
    color Void = Cs;
    illuminance (P, N, PI / 2) {
        Ci += Cl * diffuse(normalize(L));
    }
    if (ring_2 < width)
        Ci = Void * GAIN;
    else
        Ci = 0;
    printf("%f\n", ring_2);
    printf("bad \q escape");
    printf("unclosed);
}
