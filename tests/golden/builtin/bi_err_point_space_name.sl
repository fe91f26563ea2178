surface s() { P = transform("galaxy", P); }
