surface s() { float f = spline(time, 1, 2, 3); }
