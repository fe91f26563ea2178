surface s() {
    float a[3] = {1, 2};
    color c[2] = {1, 2};
}
