/* Wood: rings around the z axis of the shader's own space, pushed about by noise, and
   coloured through a spline ramp that runs from the light wood to the dark grain.
   The ramp repeats its end colours because a catmull-rom spline only passes through the
   inner control points. */
surface wood(float rings = 6; float grain = 0.5; float Ka = 1; float Kd = 0.8;
             color light = (0.75, 0.55, 0.35); color dark = (0.4, 0.25, 0.1))
{
    point Q = transform("shader", P);
    float r = rings * sqrt(sqr(xcomp(Q)) + sqr(ycomp(Q))) + grain * noise(Q * 4);
    normal Nf = faceforward(normalize(N), I);

    /* Only the fraction matters: it says where in its ring the point lies. */
    r = r - floor(r);

    Oi = Os;
    Ci = Os * spline(r, light, light, dark, dark) * (Ka * ambient() + Kd * diffuse(Nf));
}
