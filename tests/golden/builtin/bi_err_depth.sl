surface s() { float f = depth(time); }
