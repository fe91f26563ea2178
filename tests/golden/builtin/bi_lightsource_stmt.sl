surface s() {
    float x;
    lightsource("light", x);
}
