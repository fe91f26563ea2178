surface s() {
    return 1;
}
