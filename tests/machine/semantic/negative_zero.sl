// A -0 computed at run time is written as %g writes it, "-0": in the values, in printf's %g and
// %s (a number for %s is written with %g), and %f writes -0.000000; %d takes the integer, 0.
// 0 * -1 and the negation of 0 are -0, 0 - 0 is +0.
// expect: -0 -0.000000 -0 0
// expect: z = -0
// expect: Ci = (-0, 0, -0)
surface negative_zero(float k = 0)
{
    float z = k * -1;
    printf("%g %f %s %d\n", z, z, z, z);
    Ci = (z, 0 - k, -k);
}
