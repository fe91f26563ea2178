surface s() {
    float f = noise(time);
    f = noise(time, du);
    f = noise(P);
    f = cellnoise(P, time);
    Ci = noise(time);
    Ci = noise(P, time);
    Ci = cellnoise(P);
}
