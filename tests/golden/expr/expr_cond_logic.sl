void f() { }
surface s() {
    float a; float b;
    a = a < b && a >= 1 || b == 2 ? a : b;
    b = !(a > b && a <= 1 || b == 2) ? 1 : 2;
}
