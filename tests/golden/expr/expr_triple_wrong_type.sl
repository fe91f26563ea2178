surface s() { Ci = (Cs, 1, 2); }
