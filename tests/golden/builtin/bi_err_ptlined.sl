surface s() { float f = ptlined(P, N, Cs); }
