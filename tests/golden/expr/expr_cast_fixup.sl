surface s() { float x; Ci = color (x = 1, 2, 3); }
