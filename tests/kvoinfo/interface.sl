/* For kvoinfo --json: defaults of a float, a promoted colour, a string and a partly set array;
   a compound assignment reads and writes Ci. */
surface interface(float k = 2; color tint = 1; string map = "m.tex"; float w[2] = {0.5})
{
    Ci += Cs * tint * k;
    Oi = Os;
    N = normalize(N);
}
