surface s() { Ci = specularbrdf(N, I, Cs, 1); }
