color f(color c; float k) { color d = c; return k; }
surface s() {
    float a;
    Ci = f(a, a);
}
