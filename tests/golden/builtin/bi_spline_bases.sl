surface s() {
    float f = spline("catmull-rom", time, 1, 2, 3, 4);
    Ci = spline("bezier", time, Cs, Os, Ci, Cs);
    f = spline("bspline", time, 1, 2, 3, 4);
    f = spline("hermite", time, 1, 2, 3, 4);
    f = spline("linear", time, 1, 2, 3, 4);
}
