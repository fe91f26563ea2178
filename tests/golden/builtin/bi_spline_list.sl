surface s() {
    string b;
    float f = spline(time, 1, 2, 3, 4);
    f = spline(b, time, 1, 2, 3, 4);
}
