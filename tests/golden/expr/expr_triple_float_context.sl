surface s() { float f = (1, 2, 3); }
