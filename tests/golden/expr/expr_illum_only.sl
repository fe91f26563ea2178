surface s() { Ci = Cl; }
