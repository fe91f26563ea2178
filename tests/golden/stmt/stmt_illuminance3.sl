surface s() {
    illuminance(P, N, 0.5) {
        color k = Cl;
        Ci += k;
    }
}
