float sq(float x) { float y = x * x; return y; }
surface s(float k = 2) { float r = sq(k) + sq(k + 1); }
