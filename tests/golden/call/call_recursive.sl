float f(float x) { return f(x); }
