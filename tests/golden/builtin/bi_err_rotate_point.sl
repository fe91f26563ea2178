surface s() { P = rotate(P, 1, Cs, I); }
