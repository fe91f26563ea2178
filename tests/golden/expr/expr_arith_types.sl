surface s() {
    du = PI + 1;
    Ci = 2 * Cs;
    P = 2.0 - P;
    Ci = Cs / 2.00;
    Ci = Cs - Os;
    I = I * 2;
}
