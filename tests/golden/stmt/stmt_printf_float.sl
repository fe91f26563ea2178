surface s() {
    float x;
    printf(x);
}
