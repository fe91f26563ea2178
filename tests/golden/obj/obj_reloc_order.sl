surface s(float a = 1) {
    float z;
    color c[4];
    float b = -5;
    c[1] = Cs;
    u = b;
}
