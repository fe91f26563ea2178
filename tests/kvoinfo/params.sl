/* Defaults of every kind: an array with an element left out, a string, folded arithmetic, a
   triple constructor, a default read from another parameter, and one kvoinfo does not compute. */
surface params(float a[3] = {1, -2}; string tex = "wood.tex"; float k = 2 * 3;
               point p = (1, 2, 3); float b = k; color c = color "hsv" (0.5, 1, 1))
{
    Ci = c * (a[0] + k + b) * xcomp(p);
}
