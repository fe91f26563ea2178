surface s() { float f = spline("Bezier", time, 1, 2, 3, 4); }
