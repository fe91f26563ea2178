surface s() { string str; str = cellnoise(P); }
