surface s() {
    float a;
    illuminance(P) if (a < 1) Ci += Cl;
    a = 2;
}
