surface s() {
    float f(float p[]; output float q) { q = p[1.5]; }
}
