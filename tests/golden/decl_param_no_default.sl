surface s(float a) { }
