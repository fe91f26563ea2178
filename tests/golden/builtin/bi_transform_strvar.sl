surface s() {
    string a, b;
    P = transform(a, P);
    P = transform(a, b, P);
    P = transform(a, "world", P);
}
