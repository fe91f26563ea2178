surface s() { string b; float f = spline(b, time); }
