iso_function s() {
    float a;
    return a;
    a = 1;
    return 0.5;
}
