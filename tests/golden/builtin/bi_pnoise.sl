surface s() {
    float f = pnoise(time, 2);
    f = pnoise(P, I);
    f = pnoise(time, du, 2, 3);
    Ci = pnoise(P, 2);
    Ci = pnoise(P, time, 2, 3);
}
