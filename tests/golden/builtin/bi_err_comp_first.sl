surface s() { float f = comp(P, 0); }
