surface s() {
    float a = 1;
    float twice(float x) { float y = x + x; return y; }
    a = twice(a);
}
