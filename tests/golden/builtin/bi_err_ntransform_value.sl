surface s() { float f = ntransform("world", time); }
