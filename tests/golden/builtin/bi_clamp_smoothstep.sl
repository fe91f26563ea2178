surface s() {
    float f;
    f = clamp(time, 0, 1);
    Ci = clamp(Cs, Os, Ci);
    f = smoothstep(0, 1, time);
}
