surface s() {
    string a = "x";
    string b = a;
    string c;
}
