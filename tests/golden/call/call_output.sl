float set(output float o) { o = 2; return o; }
surface s() {
    float a, b;
    set(a);
    b = set(a + 1);
}
