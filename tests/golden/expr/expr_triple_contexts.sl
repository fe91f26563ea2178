surface s() {
    point p = (1, 2, 3);
    Ci = (1, 2, 3);
    du = vector (1, 2, 3) . I;
}
