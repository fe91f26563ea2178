surface s() { u = 1; }
