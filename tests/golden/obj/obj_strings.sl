surface s(string n = "a\tb") {
    string m = "c";
    string o = "a\tb";
    string q;
    m = n;
}
