surface s() { float f = spline("bezier", P, 1, 2, 3, 4); }
