surface s() { float f(float x) { x = 1; } }
