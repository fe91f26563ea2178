surface s() {
    while (1 < 2) {
        float f() { break; }
    }
}
