surface s(float f = 1) { float f() { } }
