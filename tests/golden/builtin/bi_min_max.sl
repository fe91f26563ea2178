surface s() {
    float a, b, c, d;
    a = min(a, b, c, d);
    b = max(c, d);
    Ci = min(Cs, P);
    Ci = max(Cs, 0.5, 1);
}
