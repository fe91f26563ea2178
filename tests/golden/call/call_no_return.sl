surface s() {
    float g() { }
    float r = g();
}
