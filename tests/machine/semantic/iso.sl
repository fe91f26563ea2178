// An iso_function shader: its return value is iso_val, printed after Ci and Oi; P is set
// before the run and the parameter after its default: 2 * 2 - 0.5 * 0.5 = 3.75.
// run: --set P=0.5,0,0 --param r=2
// expect: r = 2
// expect: iso_val = 3.75
iso_function sphere(float r = 1)
{
    float x = xcomp(P);
    return r * r - x * x;
}
