surface s() { Ci = ctransform("hsv", P); }
