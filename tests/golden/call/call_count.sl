float sq(float x) { float y = x * x; return y; }
surface s() { float r = sq(1, 2); }
