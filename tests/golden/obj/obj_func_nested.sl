surface s() {
    float a = 1;
    color g() { color y = 2; return y; }
    float b = 3;
}
