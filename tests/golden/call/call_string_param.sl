void say(string m) { printf(m); }
surface s() {
    string h = "hi";
    say(h);
}
