/* Shading pieces shared by shaders that are compiled through a C preprocessor: the
   brightness of a colour, a clamp to the unit range, and a helper that fades a colour
   towards the grey of the same brightness. */
#ifndef SHADING_H
#define SHADING_H

#define LUMINANCE(c) (comp(c, 0) * 0.299 + comp(c, 1) * 0.587 + comp(c, 2) * 0.114)
#define SATURATE(x) clamp(x, 0, 1)

color desaturate(color c; float amount)
{
    return mix(c, color(LUMINANCE(c)), SATURATE(amount));
}

#endif
