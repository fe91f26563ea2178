surface s() { string str = pnoise(P, 1); }
