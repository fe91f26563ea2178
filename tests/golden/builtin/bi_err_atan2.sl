surface s() { float f = atan(1, P); }
