surface s() { float f = Dv(time); }
