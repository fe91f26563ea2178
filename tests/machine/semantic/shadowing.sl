// A parameter named like a built-in: --param sets the parameter, --set the built-in, each
// looking only among its own kind.
// run: --param P=3 --set P=1,2,3
// expect: P = 3
// expect: y = 6
surface shadowing(float P = 1)
{
    float y = P * 2;
}
