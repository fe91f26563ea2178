surface s() {
    color c;
    point p[2];
    float i, j;
    setcomp(c, 2, i);
    setcomp(p[j], i, 1);
    setycomp(p[1], j);
}
