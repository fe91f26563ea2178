surface s() { float f = log(time, Cs); }
