// Three arrays of 30000 floats on the stack at once need 90000 slots: the third push of the
// array overflows the stack, a clean fault.
// status: 1
// expect-err: (pusharr): stack overflow: the stack holds 65536 slots
surface overflow()
{
    float arr[30000];
    float val = spline(spline(spline(0.5, arr), arr), arr);
}
