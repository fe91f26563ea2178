surface s() {
    float z; float a[3]; color c[2];
    du = a[1.9];
    Ci = c[1];
}
