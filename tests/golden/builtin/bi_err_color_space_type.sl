surface s() { Ci = ctransform(time, Cs); }
