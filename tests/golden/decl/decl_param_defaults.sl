surface s(uniform float a = 0.5; output varying color c = 1) { Ci = c * a; }
