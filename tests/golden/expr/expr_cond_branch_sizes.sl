surface s() { Ci = du < 1 ? Cs : 1; }
