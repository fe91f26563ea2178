// Two float arrays of 30000 elements on the stack at once (a spline whose parameter is another
// spline over the same array) fit the stack of 65536 slots. Catmull-rom over the points 0, 1, 2,
// ... is the straight line through them: 1 + t * (30000 - 3), so the inner spline gives 14999.5,
// which the outer one clamps to t = 1: 29998.
// expect: val = 29998
surface deep()
{
    float arr[30000];
    float k;
    for (k = 0; k < 30000; k += 1)
        arr[k] = k;
    float val = spline(spline(0.5, arr), arr);
}
