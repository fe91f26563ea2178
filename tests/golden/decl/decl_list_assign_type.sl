surface s() {
    float x;
    color c = x = 1, d = 2;
}
