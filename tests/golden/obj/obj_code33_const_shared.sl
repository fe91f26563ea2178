surface s() {
    color c;
    float ab;
    float ba;
    ba = 1;
    ab = 1.0;
    c = 1.00;
    c = Cs;
    ab = ba;
}
