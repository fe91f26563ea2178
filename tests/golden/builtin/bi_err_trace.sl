surface s() { Ci = trace(P, Cs); }
