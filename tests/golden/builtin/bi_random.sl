surface s() {
    float f = random();
    P = random();
}
