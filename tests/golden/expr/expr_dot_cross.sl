surface s() {
    du = (N + P) . N;
    du = Cs . Os;
    Ci = Cs ^ Os;
    du = P . N;
    P = P ^ I;
}
