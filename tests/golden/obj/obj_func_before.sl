float f() { float y = 0.5; return y; }
surface s(float k = 0.5) { Ci = k; }
