color f(float x; color c) { color d = c * x; return d; }
surface s(string n = "m") { float k = -2; Ci = k; }
