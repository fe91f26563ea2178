surface s() {
    while (1 < 2) break 0;
}
