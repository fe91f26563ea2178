surface s() { float f = spline(P, 1, 2, 3, 4); }
