surface s() {
    color c;
    setxcomp(c, 1);
}
