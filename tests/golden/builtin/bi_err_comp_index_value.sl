surface s() { float f = comp(Cs, 3); }
