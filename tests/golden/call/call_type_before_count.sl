float f(float x; float y) { return x + y; }
surface s() { float r = f(P); }
