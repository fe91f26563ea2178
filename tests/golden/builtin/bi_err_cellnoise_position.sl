surface s() { string str; float f = cellnoise(str, 1); }
