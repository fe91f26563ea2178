float first(float x; float y) { return x; }
surface s() {
    float a, r;
    r = first(a, a + 1);
}
