surface s(float a[2] = {1, 2}) { float f() { extern float a[3]; } }
