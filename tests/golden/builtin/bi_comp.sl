surface s() {
    float f, i;
    f = xcomp(P);
    f = zcomp(N);
    f = comp(Cs, 1);
    f = comp(Cs, i);
}
