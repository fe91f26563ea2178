surface s() { float f = comp(Cs, P); }
