surface s() { Ci = Cs + P; }
