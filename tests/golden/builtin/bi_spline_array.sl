surface s() {
    float fa[4];
    color ca[5];
    float f = spline(time, fa);
    Ci = spline("linear", time, ca);
}
