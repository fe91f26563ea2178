surface s() {
    float a[2]; color c[2]; float i;
    du += 1; du -= 2; du *= 3; du /= 4;
    Ci += Cs; Ci -= 1; Ci *= Os; Ci /= 2;
    a[i] += 1;
    c[i] *= 2;
}
