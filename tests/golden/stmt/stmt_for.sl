surface s() {
    float i, j;
    for (i = 0; i < 3; i = i + 1, j = j + 2) {
        continue;
        break;
    }
}
