surface s() {
    string f, g;
    printf(1 < 2 ? f : g);
}
