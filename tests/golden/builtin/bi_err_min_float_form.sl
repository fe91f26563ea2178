surface s() { float f = min(1, 2, Cs); }
