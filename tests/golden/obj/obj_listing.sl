surface s(float k[2] = {0.5, 2}; string n = "x") {
    color c[3];
    c[2] = Cs * k[1] * 3;
    string m = n;
}
