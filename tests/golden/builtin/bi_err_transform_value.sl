surface s() { Ci = transform("world", Cs); }
