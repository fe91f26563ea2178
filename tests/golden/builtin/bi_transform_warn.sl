surface s() {
    P = transform("object", "world", N);
    Ci = ntransform("world", Cs);
    I = vtransform("world", P);
}
