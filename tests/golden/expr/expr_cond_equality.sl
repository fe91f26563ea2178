surface s() {
    string a = "x"; string b = "y";
    du = a != b ? 1 : 2;
    Ci = 1 == Cs ? Cs : Os;
}
