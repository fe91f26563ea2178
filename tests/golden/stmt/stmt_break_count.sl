surface s() {
    while (1 < 2) while (1 < 2) break 3;
}
