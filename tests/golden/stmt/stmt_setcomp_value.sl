surface s() {
    color c;
    setcomp(c, 0, P);
}
