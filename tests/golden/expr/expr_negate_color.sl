surface s() { Ci = -Cs; }
