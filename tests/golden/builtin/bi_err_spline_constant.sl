surface s() { float f = spline(time, 1); }
