surface s() {
    illuminance(P) {
        illuminance(P) Ci += Cl;
        Ci += Cl;
    }
}
