surface s(float k = 1) {
    float a = 2;
    a = k;
    ;
    { Ci = a; }
}
