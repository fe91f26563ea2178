/* Wood: rings around the shader-space z axis, disturbed by noise, coloured through a
   spline ramp from the light wood to the dark grain. */
surface wood(float rings = 6; color light = (0.75, 0.55, 0.35); color dark = (0.4, 0.25, 0.1))
{
    point Q = transform("shader", P);
    float r = rings * sqrt(sqr(xcomp(Q)) + sqr(ycomp(Q))) + noise(Q * 4) * 0.5;

    r = r - floor(r);
    Ci = Cs * spline(r, light, light, dark, dark);
}
