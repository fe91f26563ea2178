surface s() {
    illuminance(P) break;
}
