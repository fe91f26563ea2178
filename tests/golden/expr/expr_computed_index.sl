surface s() {
    float a[2]; color c[2]; float i;
    a[i] = a[i + 1];
    c[i + 1] = c[i];
}
