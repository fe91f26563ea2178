surface s() {
    illuminance(P, 1, 0.5) {
        Ci += Cl;
    }
}
