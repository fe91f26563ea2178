surface s() {
    float x; float y; float a[2]; float i;
    x = y = 1;
    x = a[i] = y += 2;
}
