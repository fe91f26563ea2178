surface s() {
    color c;
    setcomp(c, 1.5, 0);
}
