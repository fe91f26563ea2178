void f(float x) { float x = 1; }
surface s() {
    float y = 1;
    { float y = 2; }
}
