surface s(float a = 1) { float a; }
