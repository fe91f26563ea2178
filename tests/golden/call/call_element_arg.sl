float g(float x; color c) { color d = c * x; return x; }
surface s() {
    float a[2], i, j, r;
    color p[2];
    r = g(a[i], p[j]);
}
