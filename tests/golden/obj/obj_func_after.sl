surface s() { Ci = Cs; }
color f(float x) { color y = x * 2; return y; }
