surface s() { float f = xcomp(Cs); }
