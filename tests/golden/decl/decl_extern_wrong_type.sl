surface s(float a = 1) { float f() { extern color a; } }
