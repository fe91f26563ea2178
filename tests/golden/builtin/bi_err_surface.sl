surface s() { Ci = surface("plastic", Cs); }
