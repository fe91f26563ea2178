surface s() {
    float a, b;
    if (a < b) if (b < a) a = 1; else b = 2;
    a = 3;
}
