float first(float v[]) { float e = v[1]; return e + v[0]; }
surface s() {
    float a[3], r;
    r = first(a);
}
