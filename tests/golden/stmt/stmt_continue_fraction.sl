surface s() {
    while (1 < 2) continue 0.5;
}
