surface s() { point p; P = spline(time, p); }
