surface s() {
    du = -2.5;
    du = -du;
    P = -P;
}
