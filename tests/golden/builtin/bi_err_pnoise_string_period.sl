surface s() { string str; Ci = pnoise(P, str); }
