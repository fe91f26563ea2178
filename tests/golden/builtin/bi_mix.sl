surface s() {
    float f;
    f = mix(time, du, 0.5);
    Ci = mix(Cs, 0.5, time);
    Ci = mix(Cs, P, time);
}
