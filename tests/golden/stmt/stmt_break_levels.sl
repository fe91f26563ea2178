surface s() {
    float a, b;
    while (a < b) {
        while (b < a) {
            break;
            break 2.9;
            continue;
            continue 2;
        }
        a = 1;
    }
}
