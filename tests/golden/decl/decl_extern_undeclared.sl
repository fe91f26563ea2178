surface s() { float f() { extern float b; } }
