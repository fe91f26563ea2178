surface s() {
    float x;
    sin(x);
    x = sin(x);
}
