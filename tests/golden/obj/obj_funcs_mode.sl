surface s(float k = 1) {
    Ci = k;
    color g(float x) { return x; }
    Oi = k;
}
void h(point p; float q) { }
