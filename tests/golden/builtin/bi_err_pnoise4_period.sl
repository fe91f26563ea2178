surface s() { Ci = pnoise(P, 1, I, Cs); }
