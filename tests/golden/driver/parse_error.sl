surface s() {
    u = 1;
    v = ;
}
