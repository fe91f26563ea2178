// Helper functions: by-value and by-reference arguments, output parameters, array parameters,
// a function calling another, a nested function reading a shader parameter through extern.
// run: --param gain=3
// expect: gain = 3
// expect: total = (0.75, 0.75, 0.75)
// expect: r1 = 6
// expect: r2 = 9
// expect: r3 = 0.75
// expect: vals = [1, 3, 3]
// expect: r4 = 7
// expect: r5 = 12
// expect: byval = 5
float twice(float x) { return 2 * x; }
float outer(float x) { return twice(x) + 1; }
void accumulate(output color sum; color c; float w) { sum += c * w; }
void bump(output float arr[]; float i) { arr[i] += 1; }
float sumall(float a[]; float n)
{
    float acc = 0;
    float k;
    for (k = 0; k < n; k += 1)
        acc += a[k];
    return acc;
}

surface helpers(float gain = 2)
{
    float scaled(float x) { extern float gain; return gain * x; }
    color total = 0;
    accumulate(total, Cs, 0.5);
    accumulate(total, Os, 0.25);
    float r1 = twice(3);
    float r2 = outer(4);
    float r3 = scaled(0.25);
    float vals[3] = {1, 2, 3};
    float idx = 1;
    bump(vals, idx);
    float r4 = sumall(vals, 3);
    float byval = 5;
    float r5 = twice(byval + 1);
}
