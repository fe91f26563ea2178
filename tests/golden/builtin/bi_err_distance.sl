surface s() { float f = distance(P, Cs); }
