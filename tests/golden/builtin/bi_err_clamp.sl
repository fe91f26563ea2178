surface s() { Ci = clamp(Cs, 0, 1); }
