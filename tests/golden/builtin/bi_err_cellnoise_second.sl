surface s() { float f = cellnoise(P, I); }
