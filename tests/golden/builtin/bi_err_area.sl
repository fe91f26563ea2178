surface s() { float f = area(P); }
