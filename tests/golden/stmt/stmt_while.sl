surface s() {
    float a, b;
    while (a < b && b < 9) a += 1;
    ;
    a = 0;
}
