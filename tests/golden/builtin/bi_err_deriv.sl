surface s() { float f = Deriv(time, P); }
