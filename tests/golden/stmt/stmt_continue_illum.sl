surface s() {
    illuminance(P) continue;
}
