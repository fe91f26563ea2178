surface s() {
    float a, b;
    while (a < b) while (b < a) b = b + 1;
    a = 1;
}
