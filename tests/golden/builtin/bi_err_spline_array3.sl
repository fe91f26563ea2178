surface s() { float a[3]; float f = spline(time, a); }
