surface s() { float r = f(1); }
float f(float x) { return x; }
