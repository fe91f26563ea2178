surface s() { string str; Ci = max(Cs, str); }
