float f(float x) {
    float y = 0;
    while (y < x) y += 1;
    float g(float z) { float w = z; return w; }
    return y;
}
surface s() { float r = f(2); }
