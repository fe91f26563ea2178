/* Helper functions. A helper is compiled into every place that calls it: an argument that
   is a variable is passed by reference, so an output parameter writes the caller's
   variable; any other argument is computed first and passed by value. Helpers must be
   defined before their first call, and a helper defined inside a body sees the variables
   around it only through extern declarations. */

/* 1 between edge0 and edge1, 0 outside, with soft edges fuzz wide. */
float pulse(float edge0; float edge1; float fuzz; float x)
{
    return smoothstep(edge0 - fuzz, edge0, x) - smoothstep(edge1 - fuzz, edge1, x);
}

/* Splits x, scaled by freq, into the number of its stripe and the position in it. */
void stripes(float x; float freq; output float along; output float index)
{
    float scaled = x * freq;

    index = floor(scaled);
    along = scaled - index;
}

surface helpers(float freq = 10; color stripe = (0.8, 0.1, 0.1))
{
    float ss, which;

    color tint(float k)
    {
        extern color stripe;

        return mix(color(1), stripe, k);
    }

    stripes(s, freq, ss, which);
    float f = pulse(0.3, 0.7, 0.1, ss);
    if (mod(which, 2) == 0)
        f = f * 0.5;
    Ci = Cs * tint(f);
}
