surface s() {
    float a = 0.1;
    a = 3.14159265;
    a = 2;
    a = 1e-7;
    a = 1e20;
}
