surface s() { float f = sin(P); }
