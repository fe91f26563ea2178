surface s() {
    point p;
    du = float du;
    Ci = color 0.5;
    p = point Cs;
}
